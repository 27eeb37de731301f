#pragma once

#include <optional>
#include <string>
#include <vector>

// How the files of an image are named, the one place for these rules; they are nifticlib's, so
// that every name means the files it always meant. An image is a single file (.nii), a pair of
// a header (.hdr) and a data file (.img), or an ASCII header (.nia), each but the last also
// gzip-compressed (.nii.gz, .hdr.gz, .img.gz). An extension is all in lower or all in upper
// case; in mixed case (".Nii") it is none. A name without extension (a bare name) stands for
// the file that the header search finds.

// The image extension that `name` ends in, the compressed forms before the plain ones, as it is
// written there; nothing when it ends in none.
std::optional<std::string> image_extension(const std::string& name);

// `name` without its image extension, or `name` itself when it has none.
std::string without_image_extension(const std::string& name);

// Whether the file of this name is read as gzip data: it ends in .gz or .GZ.
bool is_compressed_name(const std::string& name);

// Whether the name is a MINC image's (.mnc, .mnc.gz), which is never read.
bool is_minc_name(const std::string& name);

// The names that nifticlib's header search tries for `name`, in its order.
struct HeaderSearch {
    // What nifticlib says about the name while it searches, in its words, one line each: a
    // mixed-case extension, or a name that is nothing but an extension.
    std::vector<std::string> notes;
    // False when the search tries nothing: the name is empty or nothing but an extension.
    bool valid = false;
    // The name itself, tried first when it has an extension; empty for a bare name.
    std::string given;
    // `given` is a data file's name: when it exists, the pair's header is looked for first.
    bool given_is_data = false;
    // Tried after `given` when that is missing or a data file, in this order.
    std::vector<std::string> header_names(bool data_file_found) const;

    std::string base;         // `name` without its extension
    bool upper_case = false;  // the extension given is in upper case, and so are those tried
};

HeaderSearch header_search(const std::string& name);

// The data file that belongs to the header file `header_name` (a name that the header search
// found): a .hdr's .img, compressed and in upper case as the header is; a single file's own name.
std::string data_file_name(const std::string& header_name);

// The header files that share the base name of `name` (for .nii, .nii.gz, .hdr and .hdr.gz,
// in that order): when more than one exists, a bare name could mean either.
std::vector<std::string> header_names_sharing_base(const std::string& name);
