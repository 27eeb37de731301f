/*
 * Tells a subject table from a list of paths and reads a table into a cohort. is_subject_table
 * looks only at the first line that counts; parse_subject_table then works in two passes. The
 * header pass gives each column its role and records the positions of the metric and carried
 * columns, and the row pass picks cells by those positions, so the order set by the header holds
 * for every subject. split_cells serves both passes, and the first fault ends the reading with
 * BadSubjects, mostly through TableFault, which adds the line and column.
 */
#include "subjects/subject_table.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "common/text_file.h"
#include "image/image_files.h"
#include "subjects/subject_id.h"

namespace {

const char* const what = "subject table";

struct Cell {
    std::string text;
    std::size_t column;  // from 1
};

class TableFault {
  public:
    TableFault(const std::string& path, std::size_t line) : path_(path), line_(line) {}
    [[noreturn]] void at(std::size_t column, const std::string& reason) const {
        throw BadSubjects("cannot read subject table '" + path_ + "': line " +
                          std::to_string(line_) + ", column " + std::to_string(column) + ": " +
                          reason);
    }
    [[noreturn]] void whole(const std::string& reason) const {
        throw BadSubjects("cannot read subject table '" + path_ + "': line " +
                          std::to_string(line_) + ": " + reason);
    }

  private:
    // A reference, so the path must outlive the fault object; here it is the parameter of
    // parse_subject_table.
    const std::string& path_;
    std::size_t line_;
};

std::string trimmed(const std::string& text, const char* blanks) {
    const std::string::size_type start = text.find_first_not_of(blanks);
    if (start == std::string::npos) return "";
    return text.substr(start, text.find_last_not_of(blanks) - start + 1);
}

// Gives one cell more than the line has separators outside quotes, so never none: "a," gives "a"
// and an empty cell.
std::vector<Cell> split_cells(const std::string& line, char separator, const TableFault& fault) {
    // Between commas a tab beside a cell is a blank to drop; between tabs none can be left in a
    // cell, as each one ends it.
    const char* const blanks = separator == '\t' ? " " : " \t";
    std::vector<Cell> cells;
    std::string::size_type start = 0;
    for (std::size_t column = 1;; ++column) {
        // Provisional for a quoted cell, since this separator may stand inside the quotes.
        std::string::size_type end = line.find(separator, start);
        std::string text =
            trimmed(line.substr(start, end == std::string::npos ? end : end - start), blanks);
        // Only a comma table has quoting; in a tab table a double quote is an ordinary character.
        if (separator == ',' && !text.empty() && text[0] == '"') {
            // The quoted cell runs to its closing quote, past any comma inside it.
            const std::string::size_type open = line.find('"', start);
            std::string unquoted;
            std::string::size_type k = open + 1;
            // Two double quotes stand for one and a single one closes the cell: "a ""b"", c" gives
            // a "b", c as one cell.
            for (;; ++k) {
                if (k >= line.size()) fault.at(column, "a quoted cell has no closing quote");
                if (line[k] != '"') {
                    unquoted += line[k];
                } else if (k + 1 < line.size() && line[k + 1] == '"') {
                    unquoted += '"';
                    ++k;
                } else {
                    break;
                }
            }
            // Searched again from behind the closing quote, so that the next cell starts after the
            // right separator.
            end = line.find(separator, k + 1);
            const std::string after =
                line.substr(k + 1, end == std::string::npos ? end : end - k - 1);
            if (!trimmed(after, blanks).empty()) {
                fault.at(column, "text follows the closing quote of a quoted cell");
            }
            // Not trimmed again: blanks inside the quotes are kept, and a pair of quotes with
            // nothing between gives an empty cell.
            text = unquoted;
        }
        cells.push_back({text, column});
        if (end == std::string::npos) return cells;
        start = end + 1;
    }
}

bool is_metric_name(const std::string& name) {
    if (name.empty()) return false;
    for (const char c : name) {
        const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!fits) return false;
    }
    return true;
}

// The result keeps its last slash so that a cell can be appended directly: "t/c.csv" gives "t/".
// An empty result leaves a relative path to the working folder.
std::string folder_of(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return "";
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// Why no image is at `path`, or empty when its files are there.
std::string missing_image(const std::string& path) {
    // An image may consist of more than one file; the first that cannot be found is named, beside
    // the image's path if the two differ.
    for (const std::string& file : image_files(path)) {
        struct stat info;
        if (::stat(file.c_str(), &info) != 0) {
            // Taken at once, before building the message can change errno.
            const std::string reason = std::strerror(errno);
            return "image '" + path + "'" + (file == path ? "" : " ('" + file + "')") +
                   " is not there: " + reason;
        }
    }
    return "";
}

std::string lowered(const std::string& text) {
    std::string lower = text;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

bool is_id_column(const std::string& name) {
    const std::string lower = lowered(name);
    return lower == "id" || lower == "participant_id" || lower == "subject_id" ||
           lower == "subject";
}

// The group tables' own columns, which no carried column may be named as.
bool is_output_column(const std::string& name) {
    // Compared in exact letter case, unlike the names of the ID, session and site columns.
    for (const char* own : {"subjectID", "metric", "tract", "average", "nvoxels"}) {
        if (name == own) return true;
    }
    return false;
}

}  // namespace

bool is_subject_table(const std::string& bytes) {
    // These are the raw bytes, which table_text has not yet handled, so the byte-order mark must
    // be passed over here. Left in place, it would hide a '#' at the start of the first line.
    const std::string text = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? bytes.substr(3) : bytes;
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string entry = trimmed(text.substr(start, end - start), " \t\r");
        if (!entry.empty() && entry[0] != '#') {
            // The line is trimmed first, so a tab after a lone path does not make a table, while a
            // comma within the path does.
            return entry.find_first_of(",\t") != std::string::npos;
        }
        start = end + 1;
    }
    return false;
}

CohortSubjects parse_subject_table(const std::string& path, const std::string& bytes,
                                   const std::vector<std::string>& metrics) {
    const std::vector<std::string> lines =
        refusing_subjects([&] { return text_lines(table_text(bytes, path, what)); });
    CohortSubjects cohort;
    cohort.from_table = true;
    std::size_t first = 0;
    for (; first < lines.size(); ++first) {
        const std::string entry = trimmed(lines[first], " \t\r");
        if (!entry.empty() && entry[0] != '#') break;
    }
    // The index is tested first, as lines[first] does not exist when every line is empty or a
    // comment.
    if (first == lines.size() || lines[first].find_first_of(",\t") == std::string::npos) {
        TableFault(path, first + 1).whole("the header must hold a comma or a tab");
    }
    std::string header = lines[first];
    // split_cells does not treat a carriage return as a blank, so that of a CR-LF file would stay
    // in the last column's name.
    if (!header.empty() && header.back() == '\r') header.pop_back();
    // Whichever comes first decides for the whole table: with "id,a\tb" cells are split at commas.
    // The search cannot fail, as the check above found one of the two.
    const char separator = header[header.find_first_of(",\t")];
    // Each metric's column and each carried column, by position among the cells of a line.
    std::vector<std::size_t> metric_cells;
    std::vector<std::size_t> carried_cells;
    std::size_t session_cell = 0;  // 0: none
    std::size_t header_cells = 0;
    {
        const TableFault fault(path, first + 1);
        const std::vector<Cell> cells = split_cells(header, separator, fault);
        if (!is_id_column(cells[0].text)) {
            fault.at(1, "the header's first column is '" + cells[0].text +
                            "', not one of id, participant_id, subject_id and subject (in any "
                            "letter case), which give the IDs; a subject list holds one image "
                            "path a line and no comma or tab on its first");
        }
        // Only for looking names up; the order of the metrics and any repeated name are taken from
        // `metrics` itself below.
        std::set<std::string> given(metrics.begin(), metrics.end());
        std::map<std::string, std::size_t> column_of;
        std::size_t site_cell = 0;
        std::vector<std::size_t> others;
        for (const Cell& cell : cells) {
            if (cell.column == 1) continue;
            const std::string role = lowered(cell.text);
            const bool is_session = role == "session" || role == "session_id";
            const bool is_site = role == "site" || role == "site_id";
            // session and session_id are one role, so a header with both is refused although the
            // names differ.
            if ((is_session && session_cell) || (is_site && site_cell)) {
                fault.at(cell.column, "a second " + std::string(is_session ? "session" : "site") +
                                          " column, '" + cell.text + "'");
            }
            if ((is_session || is_site) && given.count(cell.text)) {
                fault.at(cell.column, "--metrics names '" + cell.text + "', the table's " +
                                          (is_session ? "session" : "site") +
                                          " column, which is carried and never a metric");
            }
            // Keyed by the exact name, so "FA" and "fa" are two columns. The ID column is not
            // entered.
            const auto known = column_of.emplace(cell.text, cell.column);
            const bool metric =
                !is_session && !is_site && (metrics.empty() || given.count(cell.text));
            if (!known.second) {
                fault.at(cell.column,
                         (metric ? "metric '" : "column '") + cell.text + "' is named twice");
            }
            if (is_session) {
                session_cell = cell.column;
            } else if (is_site) {
                site_cell = cell.column;
            } else if (metric) {
                if (!is_metric_name(cell.text)) {
                    fault.at(cell.column,
                             cell.text.empty()
                                 ? std::string("the metric has no name")
                                 : "metric '" + cell.text +
                                       "' may hold only letters, digits, '-' and '_', as it names "
                                       "a folder");
                }
                // With --metrics a metric column is only checked here; the loop over `metrics`
                // adds it in the order asked for.
                if (metrics.empty()) {
                    cohort.metrics.push_back(cell.text);
                    metric_cells.push_back(cell.column);
                }
            } else {
                if (cell.text.empty()) fault.at(cell.column, "the column has no name");
                if (is_output_column(cell.text)) {
                    fault.at(cell.column, "column '" + cell.text +
                                              "' would be carried beside the group tables' own "
                                              "column of that name");
                }
                // Held back so that session and site come first among the carried columns wherever
                // they stand in the header.
                others.push_back(cell.column);
            }
        }
        std::set<std::string> named;
        // For the header id,FA,age,MD and the metrics MD,FA this makes metric_cells 4 and 2, while
        // age, column 3, is carried.
        for (const std::string& metric : metrics) {
            if (!named.insert(metric).second) {
                throw BadSubjects("cannot read subject table '" + path + "': --metrics names '" +
                                  metric + "' twice");
            }
            const auto column = column_of.find(metric);
            if (column == column_of.end()) {
                throw BadSubjects("cannot read subject table '" + path + "': --metrics names '" +
                                  metric + "', which its header (line " +
                                  std::to_string(first + 1) + ") lacks");
            }
            cohort.metrics.push_back(metric);
            metric_cells.push_back(column->second);
        }
        // Possible only without --metrics, since each name given there has either been added or
        // thrown.
        if (cohort.metrics.empty()) fault.whole("the header names no metric after the ID column");
        // The carried name is "session" even where the header says session_id. Each push to
        // cohort.carried needs its partner in carried_cells, because the rows fill their carried
        // values by position.
        if (session_cell) {
            cohort.has_sessions = true;
            cohort.carried.push_back("session");
            carried_cells.push_back(session_cell);
        }
        if (site_cell) {
            cohort.has_sites = true;
            cohort.carried.push_back("site");
            carried_cells.push_back(site_cell);
        }
        for (const std::size_t column : others) {
            cohort.carried.push_back(cells[column - 1].text);
            carried_cells.push_back(column);
        }
        header_cells = cells.size();
    }

    const std::string folder = folder_of(path);
    // Both maps hold the line on which a subject or a stem was first seen, for the messages about
    // a repeat.
    std::map<std::pair<std::string, std::string>, std::size_t> line_of_subject;
    std::map<std::string, std::size_t> line_of_stem;
    for (std::size_t k = first + 1; k < lines.size(); ++k) {
        std::string line = lines[k];
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Trimmed only to test for an empty line or a comment. The cells are split from the line
        // itself, since trimming would drop empty cells at the ends of a tab table's line.
        const std::string entry = trimmed(line, " \t");
        if (entry.empty() || entry[0] == '#') continue;
        const TableFault fault(path, k + 1);
        const std::vector<Cell> cells = split_cells(line, separator, fault);
        // Every later index into `cells` comes from the header, so equal counts are what keeps it
        // in range.
        if (cells.size() != header_cells) {
            fault.whole(std::to_string(cells.size()) + " cells where the header has " +
                        std::to_string(header_cells));
        }
        Subject subject;
        subject.id = cells[0].text;
        if (subject.id.empty()) fault.at(1, "the ID is empty");
        // Checked before the messages below, which put the ID in as it is.
        if (invalid_utf8_at(subject.id) != std::string::npos) {
            fault.at(1, "ID '" + utf8_shown(subject.id) + "' is not valid UTF-8");
        }
        if (subject.id == "." || subject.id == ".." || subject.id.find('/') != std::string::npos) {
            fault.at(1, "ID '" + subject.id + "' would name a folder, not a file");
        }
        if (session_cell) {
            subject.session = cells[session_cell - 1].text;
            // An empty session passes, and the subject's files are then named by the ID alone.
            if (subject.session.find_first_of("/\r\n") != std::string::npos) {
                fault.at(session_cell, "session '" + subject.session +
                                           "' holds a '/' or a line break, and would not name "
                                           "a file");
            }
            if (invalid_utf8_at(subject.session) != std::string::npos) {
                fault.at(session_cell,
                         "session '" + utf8_shown(subject.session) + "' is not valid UTF-8");
            }
        }
        const auto known =
            line_of_subject.emplace(std::make_pair(subject.id, subject.session), k + 1);
        if (!known.second) {
            fault.at(1, "ID '" + subject.id + "'" +
                            (session_cell ? " in session '" + subject.session + "'" : "") +
                            " is already on line " + std::to_string(known.first->second));
        }
        // Different subjects can still share a stem: ID "a" with session "1", ID "a" with session
        // "ses-1" and ID "a_ses-1" without a session all give "a_ses-1", so the later one's tables
        // would take the earlier one's names.
        const auto stem = line_of_stem.emplace(subject_file_stem(subject), k + 1);
        if (!stem.second) {
            fault.at(1, "its tables would be named '" + stem.first->first +
                            "', as those of the subject on line " +
                            std::to_string(stem.first->second));
        }
        for (const std::size_t column : carried_cells) {
            subject.carried.push_back(cells[column - 1].text);
        }
        bool any_image = false;
        for (std::size_t m = 0; m < metric_cells.size(); ++m) {
            const Cell& cell = cells[metric_cells[m] - 1];
            std::string image;
            if (!cell.text.empty()) {
                any_image = true;
                // With the table at "t/c.csv" the cell "s1/FA.nii.gz" becomes "t/s1/FA.nii.gz"; a
                // cell that begins with '/' is taken as it is.
                image = cell.text[0] == '/' ? cell.text : folder + cell.text;
                const std::string missing = missing_image(image);
                if (!missing.empty()) fault.at(cell.column, missing);
            }
            // Pushed for an empty cell too, so that images[m] belongs to cohort.metrics[m] for
            // every subject; an empty string marks a metric not acquired.
            subject.images.push_back(image);
        }
        if (!any_image) fault.whole("no image of any metric");
        cohort.subjects.push_back(std::move(subject));
    }
    if (cohort.subjects.empty()) {
        throw BadSubjects("cannot run cohort: subject table '" + path + "' names no subject");
    }
    return cohort;
}
