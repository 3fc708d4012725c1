#pragma once
// The records shared by every road a receipt takes, and the layout constants of both.
#include <optional>
#include <string>
#include <vector>

#include "app/db/value.h"

namespace app::printing {

// Outcome of one print or PDF export. ok with saved_path: a PDF was saved; ok without
// it: the raw job went to the printer; not ok: error says why, for the user.
struct PrintResult {
    bool ok;
    std::optional<std::string> error = std::nullopt;
    std::optional<std::string> saved_path = std::nullopt;
};

// One item line. Values are kept as given (an integer quantity prints as 1, a real one
// as 2.0); the line total is printed as given, never recomputed.
struct ReceiptItem {
    db::Value name;
    db::Value qty;
    db::Value unit_price;
    db::Value total;
};

// The fields of one receipt, as stored or as a caller makes them up (the test receipt).
struct ReceiptPayload {
    std::string shop_name;
    std::string invoice_no;
    std::string sold_at;  // a stored UTC time; shown in local time
    std::vector<ReceiptItem> items;
    db::Value subtotal;
    db::Value discount;
    db::Value total;
    db::Value paid_amount;
    db::Value due_amount;
    std::string payment_method;
    std::optional<std::string> customer_name = std::nullopt;
};

// Characters per line of the thermal receipt, and the length of every rule line.
inline constexpr int RECEIPT_WIDTH = 42;
// The closing brand line of every receipt.
inline constexpr const char* _FOOTER_BRAND = "Quorvel POS - quorvel.com";

}  // namespace app::printing
