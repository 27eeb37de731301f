/*
 * Turns the bytes of a subject table into a cohort: metric names from the header, then one Subject
 * per line with an image path for each metric. The header comes first because it fixes the
 * separator and the number of cells that later lines are held to. Each line is split, its ID
 * checked, and its images looked up with stat without being opened. The first fault ends the parse
 * with BadSubjects, worded by a TableFault that knows the path and line.
 */
#include "cohort/subject_table.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "cohort/subject_id.h"
#include "common/text_file.h"
#include "image/image_files.h"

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
    // A reference, not a copy: the path must outlive this object, as the parameter of
    // parse_subject_table does.
    const std::string& path_;
    std::size_t line_;
};

std::string trimmed(const std::string& text, const char* blanks) {
    const std::string::size_type start = text.find_first_not_of(blanks);
    if (start == std::string::npos) return "";
    return text.substr(start, text.find_last_not_of(blanks) - start + 1);
}

// Returns at least one cell, and a separator at the end of the line opens an empty last one:
// "a,b," gives "a", "b" and "".
std::vector<Cell> split_cells(const std::string& line, char separator, const TableFault& fault) {
    // In a tab-separated table a tab always ends a cell, so only spaces can be blanks around one.
    const char* const blanks = separator == '\t' ? " " : " \t";
    std::vector<Cell> cells;
    std::string::size_type start = 0;
    for (std::size_t column = 1;; ++column) {
        std::string::size_type end = line.find(separator, start);
        // A first cut at the next separator. For a quoted cell it may end inside the quotes, and
        // then serves only to show that the cell begins with a quote.
        std::string text =
            trimmed(line.substr(start, end == std::string::npos ? end : end - start), blanks);
        if (separator == ',' && !text.empty() && text[0] == '"') {
            // The quoted cell runs to its closing quote, past any comma inside it.
            const std::string::size_type open = line.find('"', start);
            std::string unquoted;
            std::string::size_type k = open + 1;
            // A doubled quote stands for one quote, a lone one closes the cell: "a ""b"", c" in
            // quotes yields a "b", c. The loop leaves k on the closing quote.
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
            // Searched anew from behind the closing quote, as the `end` found earlier may be a
            // comma inside the cell.
            end = line.find(separator, k + 1);
            const std::string after =
                line.substr(k + 1, end == std::string::npos ? end : end - k - 1);
            if (!trimmed(after, blanks).empty()) {
                fault.at(column, "text follows the closing quote of a quoted cell");
            }
            // Not trimmed, so blanks inside the quotes stay part of the cell.
            text = unquoted;
        }
        cells.push_back({text, column});
        if (end == std::string::npos) return cells;
        start = end + 1;
    }
}

// The ranges are spelled out, so the answer does not depend on the locale. Dots and slashes are
// refused, so a name used as a folder cannot lead elsewhere.
bool is_metric_name(const std::string& name) {
    if (name.empty()) return false;
    for (const char c : name) {
        const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!fits) return false;
    }
    return true;
}

// The slash is kept so that the result can be put straight before a relative path: "data/t.csv"
// gives "data/". A bare "t.csv" gives "", as does anything that is not a regular file.
std::string folder_of(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return "";
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// Why no image is at `path`, or empty when its files are there.
std::string missing_image(const std::string& path) {
    // One image may consist of several files, and each must exist. The message adds the file's own
    // name only when it differs from `path`.
    for (const std::string& file : image_files(path)) {
        struct stat info;
        if (::stat(file.c_str(), &info) != 0) {
            // Fetched before the message is built, as later calls may change errno.
            const std::string reason = std::strerror(errno);
            return "image '" + path + "'" + (file == path ? "" : " ('" + file + "')") +
                   " is not there: " + reason;
        }
    }
    return "";
}

}  // namespace

bool is_subject_table(const std::string& bytes) {
    // Fewer than three bytes cannot equal the mark, so substr(3, 3) never starts past the end.
    const std::string start =
        bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? bytes.substr(3, 3) : bytes.substr(0, 3);
    return start == "id," || start == "id\t";
}

CohortSubjects parse_subject_table(const std::string& path, const std::string& bytes) {
    const std::vector<std::string> lines =
        refusing_subjects([&] { return text_lines(table_text(bytes, path, what)); });
    CohortSubjects cohort;
    cohort.from_table = true;
    if (lines.empty() || !is_subject_table(lines[0] + "\n")) {
        TableFault(path, 1).whole("the header must start with \"id\" and a comma or a tab");
    }
    std::string header = lines[0];
    if (!header.empty() && header.back() == '\r') header.pop_back();
    // The check above found a comma or tab right after "id", hence index 2. This counts on
    // lines[0] starting with "id" itself, with no byte-order mark left before it.
    const char separator = header[2];
    {
        const TableFault fault(path, 1);
        std::set<std::string> seen;
        for (const Cell& cell : split_cells(header, separator, fault)) {
            if (cell.column == 1) continue;
            if (!is_metric_name(cell.text)) {
                fault.at(cell.column,
                         cell.text.empty()
                             ? std::string("the metric has no name")
                             : "metric '" + cell.text +
                                   "' may hold only letters, digits, '-' and '_', as it names "
                                   "a folder");
            }
            if (!seen.insert(cell.text).second) {
                fault.at(cell.column, "metric '" + cell.text + "' is named twice");
            }
            cohort.metrics.push_back(cell.text);
        }
        if (cohort.metrics.empty()) fault.whole("the header names no metric after \"id\"");
    }

    const std::string folder = folder_of(path);
    // Remembers the line of each ID so that a repeat can name the earlier one.
    std::map<std::string, std::size_t> line_of_id;
    for (std::size_t k = 1; k < lines.size(); ++k) {
        std::string line = lines[k];
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Tabs are trimmed here whatever the separator, so a line of tabs alone is skipped rather
        // than reported for empty cells, and a '#' after blanks still marks a comment.
        const std::string entry = trimmed(line, " \t");
        if (entry.empty() || entry[0] == '#') continue;
        // Skipped lines count too, so k + 1 is the line number an editor shows.
        const TableFault fault(path, k + 1);
        const std::vector<Cell> cells = split_cells(line, separator, fault);
        // The ID and one cell per metric: two metrics make three cells. The equal count is what
        // lets cohort.metrics[m - 1] below be indexed by cell.
        const std::size_t wanted = cohort.metrics.size() + 1;
        if (cells.size() != wanted) {
            fault.whole(std::to_string(cells.size()) + " cells where the header has " +
                        std::to_string(wanted));
        }
        Subject subject;
        subject.id = cells[0].text;
        if (subject.id.empty()) fault.at(1, "the ID is empty");
        // Checked before the messages below quote the ID as it stands.
        if (invalid_utf8_at(subject.id) != std::string::npos) {
            fault.at(1, "ID '" + utf8_shown(subject.id) + "' is not valid UTF-8");
        }
        if (subject.id == "." || subject.id == ".." || subject.id.find('/') != std::string::npos) {
            fault.at(1, "ID '" + subject.id + "' would name a folder, not a file");
        }
        const auto known = line_of_id.emplace(subject.id, k + 1);
        if (!known.second) {
            fault.at(1, "ID '" + subject.id + "' is already on line " +
                            std::to_string(known.first->second));
        }
        for (std::size_t m = 1; m < cells.size(); ++m) {
            const Cell& cell = cells[m];
            if (cell.text.empty()) {
                fault.at(cell.column, "no image for metric " + cohort.metrics[m - 1]);
            }
            const std::string image = cell.text[0] == '/' ? cell.text : folder + cell.text;
            const std::string missing = missing_image(image);
            if (!missing.empty()) fault.at(cell.column, missing);
            // The first metric's image has its own field; those of later metrics follow in
            // more_images in header order.
            if (m == 1) {
                subject.image_path = image;
            } else {
                subject.more_images.push_back(image);
            }
        }
        cohort.subjects.push_back(std::move(subject));
    }
    // Reached with a valid header followed by nothing but empty or comment lines.
    if (cohort.subjects.empty()) {
        throw BadSubjects("cannot run cohort: subject table '" + path + "' names no subject");
    }
    return cohort;
}
