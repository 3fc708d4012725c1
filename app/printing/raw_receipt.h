#pragma once
// The receipt of one sale as a raw ESC/POS job: lines of RECEIPT_WIDTH characters,
// amounts in ASCII ("Tk 1,234.50"), sent through the spooler to a thermal printer.
#include <string>
#include <string_view>

#include "app/db/value.h"
#include "app/printing/records.h"

namespace app::printing {

// left, blanks up to width characters (at least one), right, and a line feed. Lengths
// count characters, not bytes; nothing is cut off.
std::string _line(std::string_view left, std::string_view right, int width = RECEIPT_WIDTH);

// "Tk " and the amount with comma thousands separators and two decimals, rounded from
// its exact binary value with ties to even (0.125 -> Tk 0.12, -0.001 -> Tk -0.00).
// Raises TypeError for a value that is not a number.
std::string _format_bdt_ascii(const db::Value& amount);

// Prints the receipt on printer_name as one raw job, or raises: OsError "Device not
// found (...)" when the job cannot be opened (nothing is sent then), SpoolerError for a
// failed write or close, and the formatting step's own error for a field that cannot be
// shown (the lines before it are printed, without feed and cut). The job is closed
// before this returns or raises.
void _print_raw_receipt(const std::string& printer_name, const ReceiptPayload& payload);

}  // namespace app::printing
