/*
 * Renders a cohort's subjects as text, either tab-separated or JSON. Both forms walk the subjects
 * in cohort order and return the whole text, writing no file themselves. The tab-separated form
 * escapes its cells here, while the JSON form fills entries and leaves their wording to
 * listing_text.
 */
#include "records/subject_listing.h"

#include "json_records.h"
#include "subject_entries.h"

namespace {

// Keeps a cell on one line and in one column by escaping tabs and line breaks. The backslash is
// doubled so that a real tab, written as \t, stays distinct from a backslash followed by t,
// written as \\t.
std::string tsv_cell(const std::string& text) {
    std::string cell;
    for (const char c : text) {
        switch (c) {
            case '\\':
                cell += "\\\\";
                break;
            case '\t':
                cell += "\\t";
                break;
            case '\n':
                cell += "\\n";
                break;
            case '\r':
                cell += "\\r";
                break;
            default:
                cell += c;
        }
    }
    return cell;
}

}  // namespace

std::string subject_listing_tsv(const CohortSubjects& cohort) {
    std::string text = "subjectID";
    for (const std::string& name : cohort.carried) text += "\t" + tsv_cell(name);
    text += "\tmetric\timage\n";
    for (const Subject& subject : cohort.subjects) {
        // Built once per subject, since its rows all start with the same cells.
        std::string head = tsv_cell(subject.id);
        for (const std::string& cell : subject.carried) head += "\t" + tsv_cell(cell);
        for (std::size_t metric = 0; metric < cohort.metrics.size(); ++metric) {
            text += head + "\t" + tsv_cell(cohort.metrics[metric]) + "\t" +
                    tsv_cell(metric_image(subject, metric)) + "\n";
        }
    }
    return text;
}

std::string subject_listing_json(const CohortSubjects& cohort) {
    std::vector<ListingEntry> subjects;
    for (const Subject& subject : cohort.subjects) {
        ListingEntry entry;
        entry.id = subject.id;
        // Session, when present, comes before site in the subject's cells: with both they are
        // cells 0 and 1, with sites alone the site is cell 0.
        std::size_t cell = 0;
        if (cohort.has_sessions) entry.session = subject.carried[cell++];
        if (cohort.has_sites) entry.site = subject.carried[cell++];
        for (std::size_t k = 0; k < cohort.carried.size(); ++k) {
            entry.carried.emplace_back(cohort.carried[k], subject.carried[k]);
        }
        entry.images = subject_images(cohort.metrics, subject);
        subjects.push_back(std::move(entry));
    }
    return listing_text(cohort.metrics, cohort.from_table, cohort.carried, subjects);
}
