#pragma once

#include <string>

struct CombinationStep;

namespace tracts {

// What the combination of a ROI table tells as it goes, for the program to word and show as it
// always has: the library says what happened and never writes to a stream of its own.
class Report {
  public:
    virtual ~Report() = default;

    // The ROI table at `path` is about to be read.
    virtual void reading_table(const std::string& path) = 0;

    // A warning about the table being read, the one line the library words it in, without a
    // line feed: a first line, skipped as the header, that is not the header.
    virtual void warning(const std::string& line) = 0;

    // The table at `path` is read: `lines` lines handled, its header line counted.
    virtual void table_read(const std::string& path, int lines) = 0;

    // `step` of the combination plan is about to run.
    virtual void combining(const CombinationStep& step) = 0;

    // The tract `tract` is not computed: its component `label` is missing from the ROI table at
    // `table_path`.
    virtual void tract_not_computed(const std::string& tract, const std::string& label,
                                    const std::string& table_path) = 0;
};

}  // namespace tracts
