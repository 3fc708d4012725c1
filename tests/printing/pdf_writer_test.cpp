/*
 * Tests the PDF writer's parts: encode_jpeg, one_image_pdf and save_file. parse_jpeg walks the
 * JPEG header segments so the frame, quantisation and Huffman tables can be checked byte by byte.
 * The file-form tests find each object through the cross-reference table and check the
 * dictionaries as literal text. They then have pdfinfo read the file written by save_file.
 * save_file is also checked for truncating on rewrite, for its error text, and for removing a file
 * it created when a write fails.
 */
#include "app/printing/pdf_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "app/errors.h"
#include "tests/printing/pdf_test_util.h"
#include "tests/support/data_dir.h"

namespace fs = std::filesystem;
namespace pr = app::printing;
using app::text_shaping::RgbImage;

namespace {

// Unix seconds, passed as the creation time so the Info dates come out fixed.
constexpr std::time_t kNewYear2026 = 1767225600;  // 2026-01-01 00:00:00 UTC

// The cast through unsigned char keeps bytes from 0x80 up from turning negative.
unsigned u8(const std::string& s, std::size_t i) { return static_cast<unsigned char>(s[i]); }
// Big-endian, the byte order JPEG uses for segment lengths.
unsigned u16(const std::string& s, std::size_t i) { return (u8(s, i) << 8) | u8(s, i + 1); }

// The header segments of a JPEG, marker by marker, up to the start of the scan.
struct JpegHeader {
    std::vector<unsigned> markers;
    // emplace keeps the first payload when a marker repeats, as DQT and DHT may.
    std::map<unsigned, std::string> first_segment;  // marker -> payload of its first segment
    std::vector<std::string> huffman_tables;        // every DHT payload
};

JpegHeader parse_jpeg(const std::string& j) {
    JpegHeader h;
    // Parsing starts after the two-byte SOI marker.
    if (j.size() < 4 || u8(j, 0) != 0xFF || u8(j, 1) != 0xD8) throw std::runtime_error("no SOI");
    std::size_t i = 2;
    while (i + 4 <= j.size()) {
        if (u8(j, i) != 0xFF) throw std::runtime_error("lost in the markers");
        unsigned marker = u8(j, i + 1);
        // The length counts its own two bytes but not the marker, so the payload starts at i + 4
        // and runs len − 2 bytes. The next marker is 2 + len bytes further on.
        unsigned len = u16(j, i + 2);
        std::string payload = j.substr(i + 4, len - 2);
        h.markers.push_back(marker);
        h.first_segment.emplace(marker, payload);
        if (marker == 0xC4) h.huffman_tables.push_back(payload);
        // Stops at SOS, because entropy-coded data follows and is not split into segments.
        if (marker == 0xDA) break;
        i += 2 + len;
    }
    return h;
}

RgbImage test_image(int w, int h) {
    RgbImage img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((x / 4 + y / 3) % 2) {
                std::uint8_t* p = img.data() + (y * w + x) * 3;
                p[0] = std::uint8_t(x * 7);
                p[1] = 0;
                p[2] = std::uint8_t(y * 5);
            }
    return img;
}

}  // namespace

TEST(PdfJpeg, BaselineQuality75With420AndStandardTables) {
    const std::string jpeg = pr::encode_jpeg(test_image(64, 40));
    auto h = parse_jpeg(jpeg);
    // The file ends with EOI.
    EXPECT_EQ(u8(jpeg, jpeg.size() - 2), 0xFFu);
    EXPECT_EQ(u8(jpeg, jpeg.size() - 1), 0xD9u);
    // Baseline frame only: no progressive or extended frame.
    ASSERT_TRUE(h.first_segment.count(0xC0));
    // No other SOF marker appears, neither progressive nor extended.
    for (unsigned m : {0xC1u, 0xC2u, 0xC3u, 0xC9u, 0xCAu}) EXPECT_FALSE(h.first_segment.count(m)) << std::hex << m;
    const std::string& sof = h.first_segment[0xC0];
    EXPECT_EQ(u8(sof, 0), 8u);     // bits per sample
    EXPECT_EQ(u16(sof, 1), 40u);   // height
    EXPECT_EQ(u16(sof, 3), 64u);   // width
    ASSERT_EQ(u8(sof, 5), 3u);     // components
    // SOF payload: precision, height, width, component count, then three bytes per component (id,
    // sampling, table), which puts the sampling bytes at offsets 7, 10 and 13. Y at 2×2 with
    // chroma at 1×1 is 4:2:0.
    EXPECT_EQ(u8(sof, 7), 0x22u);  // Y sampled 2x2
    EXPECT_EQ(u8(sof, 10), 0x11u);
    EXPECT_EQ(u8(sof, 13), 0x11u);
    // Quality 75 halves the standard luminance table: 16, 11, 12 -> 8, 6, 6.
    const std::string& dqt = h.first_segment[0xDB];
    // A DQT byte of 0 means an 8-bit table with id 0. The values after it follow zigzag order.
    EXPECT_EQ(u8(dqt, 0), 0u);
    EXPECT_EQ(u8(dqt, 1), 8u);
    EXPECT_EQ(u8(dqt, 2), 6u);
    EXPECT_EQ(u8(dqt, 3), 6u);
    // Standard (not optimised) Huffman tables: the luminance DC table's code counts.
    const std::string dc_luma_counts("\x00\x00\x01\x05\x01\x01\x01\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00", 17);
    bool found = false;
    for (const auto& t : h.huffman_tables) found |= t.compare(0, 17, dc_luma_counts) == 0;
    EXPECT_TRUE(found);
}

TEST(PdfFileForm, ObjectsCrossReferencesAndInfo) {
    // 576×448 at 203 dpi gives a width of 204.2956 points and a height of 448 × 72 / 203 ≈
    // 158.8966.
    const std::string jpeg = pr::encode_jpeg(test_image(576, 448));
    const std::string pdf = pr::one_image_pdf(jpeg, 576, 448, 203.0, "INV-1", kNewYear2026);

    EXPECT_EQ(pdf.substr(0, 9), "%PDF-1.4\n");
    ASSERT_GE(pdf.size(), 6u);
    EXPECT_EQ(pdf.substr(pdf.size() - 6), "%%EOF\n");

    // Every cross-reference entry points at its object; startxref points at the table.
    std::smatch m;
    // Anchored at the end, so the number must be the last startxref.
    ASSERT_TRUE(std::regex_search(pdf, m, std::regex(R"(startxref\n(\d+)\n%%EOF\n$)")));
    const std::size_t xref = std::stoul(m[1]);
    // Seven entries: the free entry 0 plus objects 1 to 6.
    ASSERT_EQ(pdf.compare(xref, 9, "xref\n0 7\n"), 0);
    std::size_t entry = xref + 9;
    // Each entry is exactly 20 bytes, counting its trailing space and newline, so entry n lies 20
    // × n bytes in.
    EXPECT_EQ(pdf.substr(entry, 20), "0000000000 65535 f \n");
    for (int obj = 1; obj <= 6; ++obj) {
        std::string line = pdf.substr(entry + 20 * obj, 20);
        ASSERT_TRUE(std::regex_match(line, std::regex(R"(\d{10} 00000 n \n)"))) << line;
        std::size_t at = std::stoul(line.substr(0, 10));
        // Each offset must land on the start of that object's header.
        EXPECT_EQ(pdf.compare(at, 8, std::to_string(obj) + " 0 obj\n"), 0) << obj;
    }
    EXPECT_NE(pdf.find("trailer\n<< /Size 7 /Root 1 0 R /Info 6 0 R >>\nstartxref"), std::string::npos);

    EXPECT_NE(pdf.find("<< /Type /Pages /Kids [3 0 R] /Count 1 >>"), std::string::npos);
    EXPECT_NE(pdf.find("/MediaBox [0 0 204.29556650246306 158.89655172413794]"), std::string::npos);
    EXPECT_NE(pdf.find("/Resources << /ProcSet [/PDF /ImageC] /XObject << /image 4 0 R >> >>"), std::string::npos);
    // The 47 bytes are the drawing line with its newline. The extra newline before endstream lies
    // outside the counted length.
    EXPECT_NE(pdf.find("<< /Length 47 >>\nstream\nq 204.295567 0 0 158.896552 0 0 cm /image Do Q\n\nendstream"),
              std::string::npos);
    // The title is UTF-16BE hex after a FEFF byte order mark. Both dates use the D: form with a Z
    // suffix.
    EXPECT_NE(pdf.find("<< /Title <FEFF0049004E0056002D0031> /CreationDate (D:20260101000000Z) "
                       "/ModDate (D:20260101000000Z) >>"),
              std::string::npos);

    // The image stream is the JPEG, byte for byte.
    const std::string head = "<< /Type /XObject /Subtype /Image /Width 576 /Height 448 /BitsPerComponent 8 "
                             "/ColorSpace /DeviceRGB /Filter /DCTDecode /Length " +
                             std::to_string(jpeg.size()) + " >>\nstream\n";
    std::size_t at = pdf.find(head);
    ASSERT_NE(at, std::string::npos);
    // The JPEG is embedded verbatim, and /Length equals its byte count.
    EXPECT_EQ(pdf.compare(at + head.size(), jpeg.size(), jpeg), 0);
    EXPECT_EQ(pdf.compare(at + head.size() + jpeg.size(), 11, "\nendstream\n"), 0);

    // Poppler reads it without a complaint. It shows the dates in the local zone: pinned.
    testsupport::ScopedEnv zone("TZ", "UTC");
    testsupport::TempDir dir;
    pr::save_file(dir.path() / "t.pdf", pdf);
    auto info = pdftest::run("pdfinfo " + pdftest::quoted(dir.path() / "t.pdf"));
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.text.find("rror"), std::string::npos) << info.text;
    EXPECT_TRUE(std::regex_search(info.text, std::regex(R"(CreationDate:\s+Thu Jan  1 00:00:00 2026 UTC)")))
        << info.text;
}

TEST(PdfFileForm, TitleIsUtf16WithByteOrderMark) {
    // The title mixes ASCII, a character from the Basic Multilingual Plane and one beyond it. The
    // last appears as a surrogate pair. An empty image and a 1×1 size are enough for this check.
    const std::string pdf = pr::one_image_pdf("", 1, 1, 203.0, "a\u09F3\U0001F600", kNewYear2026);
    EXPECT_NE(pdf.find("/Title <FEFF006109F3D83DDE00>"), std::string::npos);
}

TEST(PdfSaveFile, CreatesEmptiesAndCleansUp) {
    testsupport::TempDir dir;
    const fs::path file = dir.path() / "r.pdf";
    pr::save_file(file, "a longer first content");
    // The shorter second save leaves only "short", so the file is truncated, not overwritten in
    // place.
    pr::save_file(file, "short");
    EXPECT_EQ(pdftest::read_bytes(file), "short");

    try {
        pr::save_file(dir.path() / "missing" / "r.pdf", "x");
        FAIL() << "no error";
    } catch (const app::OsError& e) {
        // A missing parent folder raises OsError with an errno-style message and the quoted path.
        EXPECT_EQ(std::string(e.what()),
                  "[Errno 2] No such file or directory: '" + (dir.path() / "missing" / "r.pdf").string() + "'");
    }

    // A failed write removes the file it made, but not a file that was there before.
    const std::string big(10000, 'x');
    {
        pdftest::FileSizeLimit limit(4096);
        // Under the 4096-byte limit, writing 10000 bytes fails with EFBIG. save_file removes the
        // file it created itself, but leaves the file that already existed. Only that file's
        // existence is checked.
        EXPECT_THROW(pr::save_file(dir.path() / "new.pdf", big), app::OsError);
        EXPECT_THROW(pr::save_file(file, big), app::OsError);
    }
    EXPECT_FALSE(fs::exists(dir.path() / "new.pdf"));
    EXPECT_TRUE(fs::exists(file));
}
