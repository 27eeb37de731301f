#include "records/subject_listing.h"

#include <nlohmann/json.hpp>

#include "subject_json.h"

namespace {

using Json = nlohmann::ordered_json;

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
    Json subjects = Json::array();
    for (const Subject& subject : cohort.subjects) {
        Json record = {{"id", subject.id}};
        std::size_t cell = 0;
        if (cohort.has_sessions) record["session"] = subject.carried[cell++];
        if (cohort.has_sites) record["site"] = subject.carried[cell++];
        Json carried = Json::object();
        for (std::size_t k = 0; k < cohort.carried.size(); ++k) {
            carried[cohort.carried[k]] = subject.carried[k];
        }
        record["carried"] = std::move(carried);
        record["images"] = subject_images_json(cohort.metrics, subject);
        subjects.push_back(std::move(record));
    }
    const Json listing = {{"metrics", cohort.metrics},
                          {"from_table", cohort.from_table},
                          {"carried", cohort.carried},
                          {"subjects", std::move(subjects)}};
    return listing.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}
