#pragma once

#include <string>

// A subject's ID: the file name of its image without the folder and without the image
// extension (image_extension: .nii.gz, .nii, .hdr.gz, .hdr, .img.gz, .img or .nia, all in lower
// or all in upper case), so "data/s01_FA.nii.gz" is "s01_FA". A name without one of these
// extensions is kept whole.
std::string subject_id(const std::string& image_path);

// The offset of the first byte of `text` that begins no valid UTF-8 sequence (a stray
// continuation byte, a sequence cut short, an overlong form, a surrogate or a code point above
// U+10FFFF), or std::string::npos when all of it is valid UTF-8. IDs name files and rows of
// records that hold JSON text, which must be UTF-8: an ID that is not could not be recorded as
// it is.
std::string::size_type invalid_utf8_at(const std::string& text);

// `text` with each byte that begins no valid UTF-8 sequence written as \xNN, for a message.
std::string utf8_shown(const std::string& text);

// Where the ID of a subject given by its image path comes from.
enum class IdRule {
    name,    // subject_id: the file name without its extension
    bids,    // the path's sub-<label> and ses-<label> entities: "sub-01_ses-2"
    folder,  // the name of the image's folder: "p01" for "p01/FA.nii.gz"
};

// The ID of the subject whose image is at `image_path` by `rule`, or, when the path gives
// none, an empty ID and in `why_none` the reason, to follow "subject image 'PATH' ".
//   bids: every folder of the path and the file name without its extension are split at '_'
//   into entities; "sub-" or "ses-" followed by letters and digits is one. The path must hold a
//   subject entity; every one it holds must give the same label, and so every session entity.
//   The ID is "sub-<label>", followed by "_ses-<label>" when there is a session.
//   folder: the last folder of the path as written; none for a bare file name, ".", "..".
std::string subject_id_by(IdRule rule, const std::string& image_path, std::string& why_none);
