/*
 * Produces the bytes of a one-page PDF that shows a single JPEG image, and writes byte strings to
 * a file. encode_jpeg compresses an RGB image in memory with libjpeg, turning its long-jump error
 * exit into an OsError. one_image_pdf wraps those bytes as an image sized from its pixels and dots
 * per inch, building the document through PdfFile, which appends numbered objects and records
 * their offsets for the cross-reference table that finish() writes last. save_file writes the
 * result, removing a file it created when the write fails.
 */
#include "app/printing/pdf_writer.h"

// libjpeg's header needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csetjmp>
#include <cstdlib>
#include <vector>

#include "app/errors.h"
#include "app/utils/utf8.h"

namespace app::printing {

namespace {

// libjpeg ends the process on an error unless error_exit leaves by a long jump.
struct JpegErrors {
    // mgr must stay the first member: libjpeg hands back a pointer to it, and jpeg_error_exit
    // casts that pointer to the whole JpegErrors.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpeg_error_exit(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    // Returns control to the setjmp in encode_jpeg with the value 1.
    std::longjmp(errors->jump, 1);
}

// Locale-independent numbers: shortest round-trip text, or a fixed count of decimals.
std::string number(double v) {
    char buf[64];
    // Without a precision, fixed format gives the shortest text that reads back as the same
    // double; 576.0 prints as "576".
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, res.ptr);
}

std::string number(double v, int decimals) {
    char buf[64];
    // With 6 decimals the same value prints as "576.000000".
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return std::string(buf, res.ptr);
}

// A PDF text string in UTF-16BE with its byte order mark, written as a hex string.
std::string utf16be_hex(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "<FEFF";
    auto unit = [&](unsigned u) {
        // Each UTF-16 unit becomes four hex digits, most significant first.
        for (int shift = 12; shift >= 0; shift -= 4) out += hex[(u >> shift) & 0xF];
    };
    for (std::size_t i = 0, len = 0; i < text.size(); i += len) {
        char32_t cp = utils::decode_utf8_at(text, i, len);
        // Code points above U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving
        // 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out + ">";
}

std::string pdf_date(std::time_t t) {
    std::tm tm{};
    // The time is broken down in UTC, matching the Z at the end of the format.
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "D:%Y%m%d%H%M%SZ", &tm);
    return buf;
}

// Numbered objects appended to one buffer, remembering where each begins.
class PdfFile {
public:
    PdfFile() { out_ = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"; }

    // begin() enforces the numbering, so callers write objects 1, 2, 3 and so on with no gaps.
    void object(int number, std::string_view body) {
        begin(number);
        out_ += body;
        out_ += "\nendobj\n";
    }

    void stream(int number, std::string dict_entries, std::string_view data) {
        begin(number);
        if (!dict_entries.empty()) dict_entries += ' ';
        // /Length counts the data bytes alone, not the line breaks around them.
        out_ += "<< " + dict_entries + "/Length " + std::to_string(data.size()) + " >>\nstream\n";
        out_ += data;
        out_ += "\nendstream\nendobj\n";
    }

    std::string finish(int root, int info) {
        std::size_t xref = out_.size();
        // Size counts object 0 too: six objects give 7 entries, the first being the free entry for
        // object 0.
        std::size_t size = offsets_.size() + 1;
        out_ += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
        for (std::size_t offset : offsets_) {
            char entry[32];
            // Each entry is exactly 20 bytes: a ten-digit offset, generation 00000, the in-use
            // mark n and a space and line feed.
            std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
            out_ += entry;
        }
        out_ += "trailer\n<< /Size " + std::to_string(size) + " /Root " + ref(root) + " /Info " + ref(info) +
                " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        // The buffer is moved out, so a PdfFile is spent after finish().
        return std::move(out_);
    }

    static std::string ref(int number) { return std::to_string(number) + " 0 R"; }

private:
    // Objects are numbered 1, 2, ... in the order they are written.
    void begin(int number) {
        // A number out of sequence would make offsets_ disagree with the object numbers, so it
        // raises ValueError.
        if (number != static_cast<int>(offsets_.size()) + 1) throw ValueError("PDF objects out of order");
        offsets_.push_back(out_.size());
        out_ += std::to_string(number) + " 0 obj\n";
    }

    std::string out_;
    std::vector<std::size_t> offsets_;
};

}  // namespace

std::string encode_jpeg(const text_shaping::RgbImage& img) {
    jpeg_compress_struct cinfo{};
    JpegErrors errors{};
    // jpeg_mem_dest points buffer at memory it allocates and grows; both the error path and the
    // normal path release it with std::free.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    cinfo.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = jpeg_error_exit;
    // setjmp returns 0 on the first pass; a libjpeg error jumps back with 1, and this block
    // destroys the compressor, frees the partial output and raises the formatted message.
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        throw OsError(std::string("JPEG encoder: ") + errors.message);
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(img.width());
    cinfo.image_height = static_cast<JDIMENSION>(img.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults are the ones wanted: 4:2:0, baseline, standard Huffman tables.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 75, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // Three bytes per pixel, rows packed top to bottom: a 576-pixel row is 1728 bytes, and row
    // next_scanline starts at next_scanline * stride.
    const std::size_t stride = static_cast<std::size_t>(img.width()) * 3;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPLE*>(img.data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string jpeg(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return jpeg;
}

std::string one_image_pdf(std::string_view jpeg, int width_px, int height_px, double dpi, std::string_view title,
                          std::time_t written_at) {
    // PDF space has 72 points per inch, so 576 pixels at 203 dpi make a page about 204.3 points
    // wide.
    const double width_pt = width_px * 72.0 / dpi;
    const double height_pt = height_px * 72.0 / dpi;
    const std::string date = "(" + pdf_date(written_at) + ")";
    PdfFile pdf;
    pdf.object(1, "<< /Type /Catalog /Pages " + PdfFile::ref(2) + " >>");
    pdf.object(2, "<< /Type /Pages /Kids [" + PdfFile::ref(3) + "] /Count 1 >>");
    pdf.object(3, "<< /Type /Page /Parent " + PdfFile::ref(2) + " /MediaBox [0 0 " + number(width_pt) + " " +
                      number(height_pt) + "] /Resources << /ProcSet [/PDF /ImageC] /XObject << /image " +
                      PdfFile::ref(4) + " >> >> /Contents " + PdfFile::ref(5) + " >>");
    pdf.stream(4,
               "/Type /XObject /Subtype /Image /Width " + std::to_string(width_px) + " /Height " +
                   std::to_string(height_px) + " /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /DCTDecode",
               jpeg);
    // The image is drawn into a unit square, so the cm matrix scales it to the full page size,
    // inside q and Q.
    pdf.stream(5, "", "q " + number(width_pt, 6) + " 0 0 " + number(height_pt, 6) + " 0 0 cm /image Do Q\n");
    // Creation and modification dates are the same instant.
    pdf.object(6, "<< /Title " + utf16be_hex(title) + " /CreationDate " + date + " /ModDate " + date + " >>");
    return pdf.finish(1, 6);
}

void save_file(const std::filesystem::path& path, std::string_view bytes) {
    struct stat st {};
    // Whether the path existed is noted before opening, so a failure removes only a file this call
    // created.
    const bool existed = ::lstat(path.c_str(), &st) == 0;
    // Mode 0666 is narrowed by the process umask; O_TRUNC empties an existing file.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw os_error(errno, path.string());
    int err = 0;
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            // An interrupted write is retried, and a short write continues from where it stopped.
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // A close error counts only when no write failed first, and EINTR from close is not treated as
    // failure.
    if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
    if (err != 0) {
        if (!existed) ::unlink(path.c_str());
        throw os_error(err, path.string());
    }
}

}  // namespace app::printing
