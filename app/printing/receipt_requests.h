#pragma once
// The door to receipt output for the rest of the program: print one receipt from its
// fields, or the receipt of a stored sale on the configured printer. Printing never
// blocks or undoes a sale: every ordinary failure comes back as a PrintResult.
#include <optional>
#include <string>

#include "app/db/value.h"
#include "app/printing/records.h"

namespace app::printing {

// Prints on printer_name, or on the configured receipt printer when it is none or empty:
// a virtual document printer gets the PDF receipt, any other printer the raw ESC/POS job.
// Fails (ok false) without printing support, without a printer, or with "Print failed: "
// and the reason when the raw job fails. Database errors of the printer setting pass to
// the caller.
PrintResult print_receipt(const ReceiptPayload& receipt,
                          const std::optional<std::string>& printer_name = std::nullopt);

// The receipt of a stored sale (a row of sales) on the configured printer, with its items
// and its customer's name read from the database. Database errors pass to the caller.
PrintResult print_sale(const db::Row& sale_row, const std::string& shop_name);

}  // namespace app::printing
