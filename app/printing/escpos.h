#pragma once
// The ESC/POS command encoder of one raw print: character size, emphasis, justification,
// line feeds and the paper cut, and text encoded into the printer's character code
// tables. One object is bound to one printer name and owns the one spooler job it
// opens with its first byte.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/printing/spooler.h"

namespace app::printing {

// One built-in character code table: the n of ESC t n that selects it and, for every
// character above ASCII that it holds, the byte that prints it.
struct CodeTable {
    std::string charset;  // the iconv name the bytes were read from, e.g. "CP437"
    int slot = 0;
    std::unordered_map<char32_t, unsigned char> bytes;
};

enum class Cut { full, partial, none };

// What the encoder knows of a printer: its code tables in slot order and its cut.
struct PrinterProfile {
    std::vector<CodeTable> tables;
    Cut cut = Cut::full;
};

// The table of an iconv single-byte charset placed at an ESC t slot: bytes 128 to 255
// as the C library converts them (bytes it cannot convert are left out). Raises OsError
// when the C library does not know the charset.
CodeTable code_table_from_iconv(const std::string& charset, int slot);

// A generic ESC/POS printer: CP437 (slot 0), CP850 (2), CP1252 (16), CP866 (17) and
// CP858 (19), with the full cut. Built once, on first use.
const PrinterProfile& generic_profile();

// The characters of a UTF-8 text; every byte that does not start a well-formed
// sequence counts as one U+FFFD.
std::u32string decode_utf8(std::string_view text);

enum class Align { left, center, right };

// The modes set() changes; an argument left out sends nothing.
struct TextStyle {
    std::optional<Align> align = std::nullopt;
    std::optional<bool> bold = std::nullopt;
    std::optional<int> width = std::nullopt;   // 1 to 8, together with height
    std::optional<int> height = std::nullopt;  // 1 to 8, together with width
};

// The document name of every raw job.
inline constexpr const char* RAW_DOCUMENT_NAME = "Quorvel POS receipt";

class EscPosPrinter {
public:
    // Sends nothing and asks the spooler nothing.
    EscPosPrinter(std::string printer_name, std::shared_ptr<Spooler> spooler,
                  const PrinterProfile& profile = generic_profile());
    // Ends a job that is still open (end page, end document, close), as close() does,
    // swallowing its errors: an object given up on a failure leaves nothing open.
    ~EscPosPrinter();
    EscPosPrinter(const EscPosPrinter&) = delete;
    EscPosPrinter& operator=(const EscPosPrinter&) = delete;

    // GS ! n for width and height, ESC E n for bold, ESC a n for align, in this order,
    // each only when given. Raises ValueError for a width or height outside 1 to 8.
    void set(const TextStyle& style);
    // The characters of txt in the printer's code tables (see escpos.cpp). Control
    // characters other than the line feed, and DEL, go out as "?": text from a name
    // can never become a printer command.
    void text(std::string_view txt);
    void textln(std::string_view txt);
    // count line feeds; raises ValueError for a negative count.
    void ln(int count = 1);
    // ESC d 6 (print and feed six lines), then the profile's cut: GS V 0 or GS V 1.
    void cut();
    // Ends the open job: end page, end document, close printer, each tried even when
    // one before it failed; the first failure is raised. Nothing to do when no job is open.
    void close();

    bool is_open() const { return state_ == State::open; }

private:
    enum class State { not_opened, open, failed, closed };

    void write(std::string_view bytes);
    void open_job();
    void select_table(std::size_t index, std::string& run);
    std::optional<std::size_t> table_for(char32_t ch) const;

    std::string name_;
    std::shared_ptr<Spooler> spooler_;
    PrinterProfile profile_;
    State state_ = State::not_opened;
    PrinterHandle handle_ = 0;
    std::optional<std::size_t> current_;
    std::vector<bool> used_;
};

}  // namespace app::printing
