#pragma once
// Receipts whose every byte is known, shared by the recording-spooler and CUPS tests.
// Times are shown in Asia/Dhaka (UTC+6, no summer time): set TZ before printing.
#include <initializer_list>
#include <string>

#include "app/printing/records.h"

namespace receipts {

inline constexpr const char* ZONE = "Asia/Dhaka";

inline std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}
inline std::string blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

inline const std::string SIZE_2X2 = bytes({0x1D, 0x21, 0x11});
inline const std::string SIZE_1X1 = bytes({0x1D, 0x21, 0x00});
inline const std::string BOLD_ON = bytes({0x1B, 0x45, 0x01});
inline const std::string BOLD_OFF = bytes({0x1B, 0x45, 0x00});
inline const std::string LEFT = bytes({0x1B, 0x61, 0x00});
inline const std::string CENTER = bytes({0x1B, 0x61, 0x01});
inline const std::string CP437 = bytes({0x1B, 0x74, 0});
inline const std::string CP850 = bytes({0x1B, 0x74, 2});
inline const std::string RULE = std::string(42, '-') + "\n";
inline const std::string CLOSING = CENTER + "Thank you! Visit again.\nQuorvel POS - quorvel.com\n\n\n\n" +
                                   bytes({0x1B, 0x64, 0x06, 0x1D, 0x56, 0x00});

// The printer settings dialog's test receipt: integers only, nothing but ASCII.
inline app::printing::ReceiptPayload test_receipt() {
    return {.shop_name = "Quorvel POS",
            .invoice_no = "TEST-0001",
            .sold_at = "2026-01-01T00:00",
            .items = {{"Test Product", 1, 10, 10}},
            .subtotal = 10,
            .discount = 0,
            .total = 10,
            .paid_amount = 10,
            .due_amount = 0,
            .payment_method = "cash"};
}

inline std::string test_receipt_bytes() {
    return SIZE_2X2 + BOLD_ON + CENTER + CP437 + "Quorvel POS\n" + SIZE_1X1 + BOLD_OFF + CENTER + RULE + LEFT +
           "Invoice: TEST-0001\n" + "Date: 2026-01-01 06:00\n" + RULE +  //
           "Test Product\n" + "1 x Tk 10.00" + blanks(22) + "Tk 10.00\n" + RULE +
           "Subtotal" + blanks(26) + "Tk 10.00\n" +  //
           BOLD_ON + "Total" + blanks(29) + "Tk 10.00\n" + BOLD_OFF +
           "Paid (cash)" + blanks(23) + "Tk 10.00\n" + RULE + CLOSING;
}

// A stored sale: a Bengali shop name, a customer whose name needs CP850, a real
// quantity, a product name in two scripts, a discount and change (due is ignored then).
inline app::printing::ReceiptPayload sale_receipt() {
    return {.shop_name = "\u09A6\u09CB\u0995\u09BE\u09A8",  // দোকান: five characters
            .invoice_no = "INV-000042",
            .sold_at = "2026-03-05T18:30:00+00:00",
            .items = {{"Dal", 2.0, 120, 240.0}, {"Oil \u09A4\u09C7\u09B2", 1, 230.5, 230.5}},
            .subtotal = 470.5,
            .discount = 50,
            .total = 420.5,
            .paid_amount = 500,
            .due_amount = 20.5,
            .payment_method = "bkash",
            .customer_name = "S\u00F8ren Caf\u00E9"};
}

inline std::string sale_receipt_bytes() {
    return SIZE_2X2 + BOLD_ON + CENTER + CP437 + "?????\n" + SIZE_1X1 + BOLD_OFF + CENTER + RULE + LEFT +
           "Invoice: INV-000042\n" + "Date: 2026-03-06 00:30\n" +  //
           "Customer: S" + CP850 + bytes({0x9B}) + "ren Caf" + bytes({0x82}) + "\n" + RULE +
           "Dal\n" + "2.0 x Tk 120.00" + blanks(18) + "Tk 240.00\n" +  //
           "Oil ???\n" + "1 x Tk 230.50" + blanks(20) + "Tk 230.50\n" + RULE +
           "Subtotal" + blanks(25) + "Tk 470.50\n" +  //
           "Discount" + blanks(25) + "-Tk 50.00\n" +  //
           BOLD_ON + "Total" + blanks(28) + "Tk 420.50\n" + BOLD_OFF +
           "Paid (bkash)" + blanks(21) + "Tk 500.00\n" +  //
           BOLD_ON + "Change" + blanks(28) + "Tk 79.50\n" + BOLD_OFF + RULE + CLOSING;
}

}  // namespace receipts
