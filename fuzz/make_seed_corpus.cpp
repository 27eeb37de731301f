// Writes the small seed corpora of the fuzz targets under the folder given (fuzz/corpus in the
// repository): a few valid inputs of each kind, so that the fuzzers start from the formats and
// not from nothing.
#include <nifti1.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "image_writer.h"

namespace {

using Bytes = std::vector<unsigned char>;

void save(const std::string& folder, const std::string& name, const Bytes& bytes) {
    ::mkdir(folder.c_str(), 0755);
    write_bytes(folder + "/" + name, bytes, false);
}

void save_text(const std::string& folder, const std::string& name, const std::string& text) {
    save(folder, name, Bytes(text.begin(), text.end()));
}

ImageLayout layout(int datatype, int nt, ImageForm form, bool other_byte_order) {
    std::vector<double> values;
    for (int k = 0; k < 12 * nt; ++k) values.push_back(k % 5 == 0 ? 0.0 : 0.25 * k);
    ImageLayout image = values_image(3, 2, 2, datatype, values, form);
    image.nt = nt;
    image.other_byte_order = other_byte_order;
    return image;
}

Bytes joined(Bytes header, const Bytes& voxels) {
    header.insert(header.end(), voxels.begin(), voxels.end());
    return header;
}

// The gzip file as the loader would find it on disk.
Bytes gzipped(const Bytes& bytes, const std::string& scratch) {
    write_bytes(scratch, bytes, true);
    std::FILE* file = std::fopen(scratch.c_str(), "rb");
    Bytes content;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
        content.push_back(static_cast<unsigned char>(c));
    std::fclose(file);
    std::remove(scratch.c_str());
    return content;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_seed_corpus FOLDER" << std::endl;
        return 1;
    }
    const std::string root = argv[1];
    ::mkdir(root.c_str(), 0755);

    const std::string tokenize = root + "/tokenize";
    save_text(tokenize, "comma_row", "\x04,Label,,0.5,120\r");
    save_text(tokenize, "tab_line", "\x04\t\t1\tRegionA\tx\t\t");
    save_text(tokenize, "many_fields", "\x01,;1,2;3,4,5;6,7,8,9,10,11");

    const std::string roi = root + "/roi_table";
    save_text(roi, "subject",
              "Tract,Average,nVoxels\nAverageFA,0.4523,1234\nALIC-L,0.5,10\n"
              "ALIC-R,0.6,12\nPLIC-L,0.55,9\nPLIC-R,nan,0\nRLIC-L,1e+06,3\n");
    save_text(roi, "crlf", "Tract,Average,nVoxels\r\nGCC,0.61234,87\r\nBCC,-0.5,1.23457e+06\r\n");
    save_text(roi, "short_row", "h\nLabel,0.5\n");

    const std::string lut = root + "/label_table";
    save_text(lut, "regions", "1\tGCC\tx\n2\tBCC\tx\n-7\tALIC-L\ty\tz\n");
    save_text(lut, "odd_values", " 7\tA\t1\n+5\tB\t2\n12abc\tC\t3\nxyz\tD\t4");
    save_text(lut, "two_fields", "1\tA\tx\n2\tB\n");

    const std::string scratch = root + "/scratch.gz";
    const struct {
        const char* name;
        int datatype;
        int nt;
        bool other_byte_order;
    } images[] = {{"float", DT_FLOAT32, 1, false},
                  {"uint8_4d", DT_UINT8, 2, false},
                  {"int16_other_order", DT_INT16, 1, true},
                  {"float64", DT_FLOAT64, 1, false}};
    for (const auto& image : images) {
        const ImageLayout nii =
            layout(image.datatype, image.nt, ImageForm::nii, image.other_byte_order);
        const Bytes nii_bytes = joined(nifti_header_bytes(nii), voxel_bytes(nii));
        save(root + "/image_nii", image.name, nii_bytes);
        save(root + "/image_nii_gz", image.name, gzipped(nii_bytes, scratch));

        for (const ImageForm form : {ImageForm::pair, ImageForm::analyze_pair}) {
            const ImageLayout pair = layout(image.datatype, image.nt, form, image.other_byte_order);
            Bytes header = nifti_header_bytes(pair);
            // The fuzz target cuts its input after 352 bytes into the header file and the data.
            header.resize(352, 0);
            const std::string name =
                std::string(image.name) + (form == ImageForm::pair ? "_nifti" : "_analyze");
            save(root + "/image_pair", name, joined(header, voxel_bytes(pair)));
        }
    }

    // Fields that nifticlib reads past soundly, so that the loader must read them as it does: a
    // bitpix of another type and a volume count of 0.
    const ImageLayout odd = layout(DT_INT16, 1, ImageForm::nii, false);
    const struct {
        const char* name;
        void (*change)(nifti_1_header&);
    } odd_headers[] = {
        {"bitpix_of_another_type", [](nifti_1_header& header) { header.bitpix = 32; }},
        {"no_volume_count", [](nifti_1_header& header) {
             header.dim[0] = 4;
             header.dim[4] = 0;
         }}};
    for (const auto& odd_header : odd_headers) {
        for (const ImageForm form : {ImageForm::nii, ImageForm::pair}) {
            ImageLayout image = odd;
            image.form = form;
            Bytes header = nifti_header_bytes(image);
            header.resize(352, 0);
            nifti_1_header fields;
            std::memcpy(&fields, header.data(), sizeof fields);
            odd_header.change(fields);
            std::memcpy(header.data(), &fields, sizeof fields);
            const Bytes bytes = joined(header, voxel_bytes(image));
            if (form == ImageForm::pair) {
                save(root + "/image_pair", odd_header.name, bytes);
                continue;
            }
            save(root + "/image_nii", odd_header.name, bytes);
            save(root + "/image_nii_gz", odd_header.name, gzipped(bytes, scratch));
        }
    }

    // nifticlib reads extensions at a cost that grows with the square of their count: these
    // stall any reader that reads them, and the fuzzers' time limit reports such a reader.
    const ImageLayout plain = layout(DT_FLOAT32, 1, ImageForm::nii, false);
    save(root + "/image_nii", "many_extensions", image_bytes_with_extensions(plain, 4096));
    save(root + "/image_nii_gz", "two_million_extensions",
         gzipped(image_bytes_with_extensions(plain, 2000000), scratch));

    // The gzip stream's: a first byte for the size of its reads, then the file, as members one
    // after another, with bytes after them, cut short, or no gzip data at all.
    const std::string stream = root + "/gzip_stream";
    const Bytes content = image_bytes_with_extensions(plain, 64);
    const Bytes member = gzipped(content, scratch);
    save(stream, "two_members", joined(joined(Bytes{5}, member), member));
    save(stream, "bytes_after", joined(joined(Bytes{2}, member), Bytes{'e', 'n', 'd'}));
    save(stream, "cut_short", joined(Bytes{6}, Bytes(member.begin(), member.end() - 5)));
    save(stream, "no_gzip", joined(Bytes{3}, content));
    return 0;
}
