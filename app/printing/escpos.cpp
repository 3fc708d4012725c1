/*
 * Turns text and style calls into ESC/POS bytes and streams them to one spooler job. Text is
 * decoded from UTF-8 into code points, then either converted whole to GB18030 through iconv or
 * mapped into CodeTables, which are themselves built by running iconv over bytes 128 to 255 of
 * single-byte charsets. Every output byte passes through write(), which opens the job on its first
 * non-empty call, so an object that never writes never asks the spooler anything. The current
 * table (current_) and the tables used so far (used_) persist across text() calls for the life of
 * the job.
 */
#include "app/printing/escpos.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "app/utils/utf8.h"

namespace app::printing {

namespace {

// Wraps one iconv descriptor converting from charset from to charset to; an unknown pair raises
// OsError with the C library's reason.
class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw OsError(std::string("character set conversion from ") + from + " to " + to +
                          " is not available: " + std::strerror(errno));
    }
    ~Iconv() { iconv_close(cd_); }
    // Copying is deleted because two copies would close the same descriptor twice.
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    // The whole input converted, or none when any of it cannot be.
    std::optional<std::string> convert(std::string_view in) {
        // Resets the shift state, so a conversion left unfinished by an earlier call cannot leak
        // into this one.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        // Four output bytes per input byte plus slack: a one-byte input gets 20 bytes, ample for
        // the 4 bytes of one UTF-32 character.
        std::string out(in.size() * 4 + 16, '\0');
        char* src = const_cast<char*>(in.data());
        std::size_t src_left = in.size();
        char* dst = out.data();
        std::size_t dst_left = out.size();
        // An unconvertible character, a bad input sequence or a full buffer makes iconv return -1,
        // and the whole result is dropped rather than returned in part.
        if (iconv(cd_, &src, &src_left, &dst, &dst_left) == static_cast<std::size_t>(-1)) return std::nullopt;
        if (iconv(cd_, nullptr, nullptr, &dst, &dst_left) == static_cast<std::size_t>(-1)) return std::nullopt;
        out.resize(out.size() - dst_left);
        return out;
    }

private:
    iconv_t cd_;
};

// Each code point becomes four little-endian bytes, the form the GB18030 converter reads: U+00E9
// becomes E9 00 00 00.
std::string utf32le(const std::u32string& chars) {
    std::string out;
    out.reserve(chars.size() * 4);
    for (char32_t c : chars) {
        for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((c >> shift) & 0xFF);
    }
    return out;
}

// Control characters are never sent as themselves: only the line feed is.
bool is_forbidden_control(char32_t c) { return (c < 0x20 && c != U'\n') || c == 0x7F; }

bool is_cjk(char32_t c) { return c >= 0x4E00 && c <= 0x9FA5; }

}  // namespace

// A byte that does not become exactly one code point (4 bytes of UTF-32LE), or that maps back into
// ASCII, is left out, so the map holds only characters the ASCII path cannot already print.
CodeTable code_table_from_iconv(const std::string& charset, int slot) {
    CodeTable table{charset, slot, {}};
    Iconv conv("UTF-32LE", charset.c_str());
    for (int b = 128; b < 256; ++b) {
        std::string byte(1, static_cast<char>(b));
        auto out = conv.convert(byte);
        if (!out || out->size() != 4) continue;
        auto u = [&](int i) { return static_cast<char32_t>(static_cast<unsigned char>((*out)[i])); };
        char32_t ch = u(0) | (u(1) << 8) | (u(2) << 16) | (u(3) << 24);
        if (ch < 128) continue;
        table.bytes.emplace(ch, static_cast<unsigned char>(b));  // the first byte for a character wins
    }
    return table;
}

const PrinterProfile& generic_profile() {
    // Slots as ESC/POS printers commonly number them.
    static const PrinterProfile profile = [] {
        // A static initialized by a lambda runs once, thread-safely; if a charset is unknown the
        // OsError escapes and the next call tries again.
        PrinterProfile p;
        p.tables = {code_table_from_iconv("CP437", 0), code_table_from_iconv("CP850", 2),
                    code_table_from_iconv("CP1252", 16), code_table_from_iconv("CP866", 17),
                    code_table_from_iconv("CP858", 19)};
        p.cut = Cut::full;
        return p;
    }();
    return profile;
}

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0, len = 0; i < text.size(); i += len) out += utils::decode_utf8_at(text, i, len);
    return out;
}

// used_ is sized from profile_, which works because profile_ is declared, and so initialized,
// before used_.
EscPosPrinter::EscPosPrinter(std::string printer_name, std::shared_ptr<Spooler> spooler,
                             const PrinterProfile& profile)
    : name_(std::move(printer_name)),
      spooler_(std::move(spooler)),
      profile_(profile),
      used_(profile_.tables.size(), false) {}

EscPosPrinter::~EscPosPrinter() {
    try {
        // close() may throw from any spooler call, and a destructor must not let that escape.
        close();
    } catch (...) {
    }
}

void EscPosPrinter::set(const TextStyle& style) {
    if (style.width && style.height) {
        int w = *style.width, h = *style.height;
        if (w < 1 || w > 8 || h < 1 || h > 8) throw ValueError("character width and height go from 1 to 8");
        // Width goes in the high nibble and height in the low one, each less one: width 2, height
        // 3 gives 16 * 1 + 2 = 18.
        const char cmd[] = {0x1D, 0x21, static_cast<char>(16 * (w - 1) + (h - 1))};
        write(std::string_view(cmd, 3));
    }
    if (style.bold) write(*style.bold ? std::string_view("\x1b\x45\x01", 3) : std::string_view("\x1b\x45\x00", 3));
    if (style.align) {
        // The enum's value is the n byte: left 0, center 1, right 2.
        const char cmd[] = {0x1B, 0x61, static_cast<char>(static_cast<int>(*style.align))};
        write(std::string_view(cmd, 3));
    }
}

// Text goes out in the printer's own tables. A text with a common CJK ideograph goes
// whole in GB18030 without touching the table. Otherwise ASCII is its own byte, and a
// character above ASCII its byte in the current table; when that table lacks it (or
// no table is chosen yet) the first table that has it is selected with ESC t n,
// looking first at the tables this job has used, then at the rest, each in slot
// order, and it stays selected. A character no table has prints as "?".
void EscPosPrinter::text(std::string_view txt) {
    std::u32string chars = decode_utf8(txt);
    if (chars.empty()) return;
    // This branch leaves current_ and used_ as they were.
    if (std::any_of(chars.begin(), chars.end(), is_cjk)) {
        for (char32_t& c : chars) {
            if (is_forbidden_control(c)) c = U'?';
        }
        // thread_local gives each thread its own descriptor, since an iconv descriptor carries
        // conversion state; convert() resets it on every call.
        static thread_local Iconv to_gb("GB18030", "UTF-32LE");
        auto encoded = to_gb.convert(utf32le(chars));
        // A failure aborts the whole text before any byte of it is written.
        if (!encoded) throw ValueError("text cannot be encoded in GB18030");
        write(*encoded);
        return;
    }
    // Bytes collect in run; select_table flushes run before sending its ESC t, so each byte lands
    // after the table it belongs to.
    std::string run;
    for (char32_t c : chars) {
        if (is_forbidden_control(c)) c = U'?';
        if (c < 0x80) {
            if (!current_) select_table(0, run);  // any table prints ASCII: the first in slot order
            run += static_cast<char>(c);
            continue;
        }
        // The current table is tried before any search, so a table chosen for one character stays
        // in use while later characters are in it.
        if (current_) {
            const auto& bytes = profile_.tables[*current_].bytes;
            if (auto it = bytes.find(c); it != bytes.end()) {
                run += static_cast<char>(it->second);
                continue;
            }
        }
        // Example: the current table lacks c, tables at indexes 1 and 3 both hold it, and only
        // index 3 has been used, so table_for returns 3.
        if (auto index = table_for(c)) {
            select_table(*index, run);
            run += static_cast<char>(profile_.tables[*index].bytes.at(c));
        } else {
            // An unmappable character still needs a table selected before its "?", so the first
            // table is chosen when none is current.
            if (!current_) select_table(0, run);
            run += '?';
        }
    }
    if (!run.empty()) write(run);
}

void EscPosPrinter::textln(std::string_view txt) {
    std::string line(txt);
    line += '\n';
    text(line);
}

void EscPosPrinter::ln(int count) {
    if (count < 0) throw ValueError("line feed count must not be negative");
    // The feeds go through text(), so a job whose first output is line feeds still selects table 0
    // first.
    if (count > 0) text(std::string(static_cast<std::size_t>(count), '\n'));
}

void EscPosPrinter::cut() {
    write(std::string_view("\x1b\x64\x06", 3));
    // With Cut::none only the feed is sent.
    if (profile_.cut == Cut::full) write(std::string_view("\x1d\x56\x00", 3));
    if (profile_.cut == Cut::partial) write(std::string_view("\x1d\x56\x01", 3));
}

void EscPosPrinter::close() {
    if (state_ != State::open) return;
    // The state changes before any spooler call, so a close() that throws is not repeated by a
    // later close() or the destructor.
    state_ = State::closed;
    std::exception_ptr first;
    auto attempt = [&](auto&& call) {
        try {
            call();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    };
    attempt([&] { spooler_->end_page_printer(handle_); });
    attempt([&] { spooler_->end_doc_printer(handle_); });
    attempt([&] { spooler_->close_printer(handle_); });
    if (first) std::rethrow_exception(first);
}

// The table that becomes current when c is not in the current one: used tables first.
std::optional<std::size_t> EscPosPrinter::table_for(char32_t c) const {
    // Two passes in slot order: the first accepts only tables this job has selected, the second
    // only the rest.
    for (bool used_pass : {true, false}) {
        for (std::size_t i = 0; i < profile_.tables.size(); ++i) {
            if (used_[i] == used_pass && profile_.tables[i].bytes.count(c)) return i;
        }
    }
    return std::nullopt;
}

void EscPosPrinter::select_table(std::size_t index, std::string& run) {
    // With no tables, any text reaches this ValueError, because every path selects a table before
    // its first byte.
    if (profile_.tables.empty()) throw ValueError("the printer profile has no code table");
    if (!run.empty()) {
        write(run);
        run.clear();
    }
    // ESC t takes the table's slot, not its index: index 2 of the generic profile sends 16.
    const char cmd[] = {0x1B, 0x74, static_cast<char>(profile_.tables[index].slot)};
    write(std::string_view(cmd, 3));
    current_ = index;
    // used_ is never cleared, so a table stays preferred for the rest of the job.
    used_[index] = true;
}

void EscPosPrinter::write(std::string_view bytes) {
    // Empty writes return before the job is opened, so calls that produce no bytes never start a
    // print.
    if (bytes.empty()) return;
    if (state_ == State::not_opened) open_job();
    // After a failed open the state stays failed, so later writes raise here without asking the
    // spooler again; writes after close() raise too.
    if (state_ != State::open) throw OsError("the print job for the printer " + name_ + " is not open");
    spooler_->write_printer(handle_, bytes);
}

void EscPosPrinter::open_job() {
    // Marking failed first means any throw below leaves the object failed rather than not_opened,
    // so the open is attempted only once.
    state_ = State::failed;
    auto not_found = [&](const std::string& reason) {
        return OsError("Device not found (Unable to start a print job for the printer " + name_ + ":\n" + reason +
                       ")");
    };
    std::vector<std::string> names;
    try {
        names = spooler_->known_printer_names();
    } catch (const SpoolerError& e) {
        throw not_found(e.what());
    }
    if (std::find(names.begin(), names.end(), name_) == names.end()) throw not_found("Incorrect printer name");
    PrinterHandle handle = 0;
    try {
        handle = spooler_->open_printer(name_);
    } catch (const SpoolerError& e) {
        throw not_found(e.what());
    }
    try {
        spooler_->start_doc_printer(handle, RAW_DOCUMENT_NAME);
        spooler_->start_page_printer(handle);
    } catch (...) {
        // The handle must be closed here when starting the document or page fails, since handle_
        // is not yet set and close() would not see it.
        try {
            spooler_->close_printer(handle);
        } catch (...) {
        }
        // Rethrowing inside a new try turns only SpoolerError into the device-not-found OsError;
        // any other exception passes through unchanged.
        try {
            throw;
        } catch (const SpoolerError& e) {
            throw not_found(e.what());
        }
    }
    // handle_ and the open state are set only after all three spooler calls succeed.
    handle_ = handle;
    state_ = State::open;
}

}  // namespace app::printing
