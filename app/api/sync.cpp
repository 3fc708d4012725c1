#include "app/api/sync.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <vector>

#include "app/api/client.h"
#include "app/db/database.h"
#include "app/db/repositories/categories.h"
#include "app/db/repositories/customers.h"
#include "app/db/repositories/products.h"
#include "app/db/repositories/sales.h"
#include "app/db/repositories/stock.h"
#include "app/utils/ids.h"
#include "app/utils/utf8.h"

namespace app::api::sync {

namespace repos = db::repositories;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Rows marked sent per commit: a slice holds the store for a few milliseconds only.
constexpr std::size_t MARK_SLICE = 500;

// Marks the listed rows in slices, each committed by itself. Every row is marked only after
// the server accepted the push that carried it, so a run that stops between two slices
// leaves only rows that the next run sends again.
template <class Item, class Mark>
void mark_in_slices(const std::vector<Item>& listed, Mark mark) {
    for (std::size_t first = 0; first < listed.size(); first += MARK_SLICE) {
        const auto begin = listed.begin() + static_cast<std::ptrdiff_t>(first);
        const auto end = listed.begin() + static_cast<std::ptrdiff_t>(std::min(listed.size(), first + MARK_SLICE));
        mark(std::vector<Item>(begin, end));
    }
}

// Says which stored row a payload object comes from, for the text of a failure.
using RowName = std::function<std::string()>;

// A stored value as it travels: numbers as numbers (integer or real as stored), text as
// text, an empty column as null. A value older versions could store but JSON cannot carry
// would make every later push fail as if offline; instead the run names the row.
ordered_json wire(const db::Value& value, const RowName& row, const char* column) {
    if (value.is_null()) return nullptr;
    if (value.is_int()) return value.as_int();
    if (value.is_real()) {
        const double d = value.as_number();
        if (!std::isfinite(d))
            throw SyncFailure("Sync stopped: " + row() + " holds a number that is not finite (" + column +
                              "). Correct it, then sync again.");
        return d;
    }
    const std::string& text = value.as_text();
    if (!utils::is_utf8(text))
        throw SyncFailure("Sync stopped: " + row() + " holds a text that is not readable (" + column +
                          "). Correct it, then sync again.");
    return text;
}

std::string quoted(const db::Value& name) { return "\"" + name.to_display() + "\""; }

// Each key of a payload object with the column it comes from, in wire order.
using Mapping = std::vector<std::pair<const char*, const char*>>;

ordered_json object_of(const db::Row& row, const Mapping& mapping, const RowName& name) {
    ordered_json out = ordered_json::object();
    for (const auto& [key, column] : mapping) out[key] = wire(row[column], name, column);
    return out;
}

ordered_json category_payload(const db::Row& row) {
    return object_of(row, {{"id", "id"}, {"name", "name"}}, [&] { return "category " + quoted(row["name"]); });
}

ordered_json product_payload(const db::Row& row) {
    ordered_json out = object_of(row,
                                 {{"id", "id"},
                                  {"categoryId", "category_id"},
                                  {"name", "name"},
                                  {"barcode", "barcode"},
                                  {"unit", "unit"},
                                  {"costPrice", "cost_price"},
                                  {"sellPrice", "sell_price"},
                                  {"stockQty", "stock_qty"},
                                  {"lowStockThreshold", "low_stock_threshold"}},
                                 [&] { return "product " + quoted(row["name"]); });
    out["isActive"] = row["is_active"].truthy();
    return out;
}

ordered_json customer_payload(const db::Row& row) {
    return object_of(row, {{"id", "id"}, {"name", "name"}, {"phone", "phone"}, {"dueBalance", "due_balance"}},
                     [&] { return "customer " + quoted(row["name"]); });
}

ordered_json movement_payload(const db::Row& row) {
    return object_of(row,
                     {{"productId", "product_id"},
                      {"type", "type"},
                      {"qty", "qty"},
                      {"reason", "reason"},
                      {"reference", "reference"},
                      {"createdAt", "created_at"}},
                     [&] {
                         if (row["reference"].is_text()) return "the stock movement of sale " + row["reference"].as_text();
                         auto product = repos::products::get_by_id(row["product_id"].to_display());
                         return "the stock movement of " + row["created_at"].to_display() + " for product " +
                                (product ? quoted((*product)["name"]) : row["product_id"].to_display());
                     });
}

std::vector<std::string> ids_of(const db::Rows& rows) {
    std::vector<std::string> ids;
    ids.reserve(rows.size());
    for (const db::Row& row : rows) ids.push_back(row["id"].as_text());
    return ids;
}

template <class Build>
ordered_json array_of(const db::Rows& rows, Build build) {
    ordered_json out = ordered_json::array();
    for (const db::Row& row : rows) out.push_back(build(row));
    return out;
}

// Whether the answer gave a serverTime at all: null, false, a number equal to zero, and an
// empty text, list or object count as not given; every other value as given.
bool truthy(const json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0.0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    if (v.is_array() || v.is_object()) return !v.empty();
    return true;
}

// Applies one array of the pull answer, row by row; returns how many rows it held.
std::size_t apply_rows(const json& answer, const char* key, const char* kind,
                       void (*upsert_from_server)(const json&)) {
    auto it = answer.find(key);
    if (it == answer.end()) return 0;
    if (!it->is_array())
        throw SyncFailure(std::string("Sync failed: the server's \"") + key + "\" is not a list.");
    for (const json& row : *it) {
        try {
            upsert_from_server(row);
        } catch (const DatabaseError&) {
            throw;
        } catch (const Error& e) {
            throw SyncFailure(std::string("Sync failed: the server sent a ") + kind + " that cannot be stored (" +
                              e.what() + ").");
        }
    }
    return it->size();
}

// The answer of one of the run's requests. One past the client's limits is no more the web
// application's list than a login page is: the run stops before anything is marked or
// applied, saying why.
template <class Request>
client::Answer answer_to(const char* what, Request request) {
    try {
        return request();
    } catch (const client::ApiLimitError& e) {
        throw SyncFailure(std::string("Sync failed: the answer to the ") + what + " " + e.breach + ".");
    }
}

SyncResult failed(std::optional<std::string> error) {
    SyncResult result;
    result.ok = false;
    result.error = std::move(error);
    return result;
}

}  // namespace

ordered_json _row_to_sale_payload(const db::Row& sale_row) {
    const db::Rows items = repos::sales::get_sale_items(sale_row["id"].as_text());
    const RowName name = [&] { return "sale " + sale_row["invoice_no"].to_display(); };
    ordered_json sale = object_of(sale_row,
                                  {{"clientSaleId", "id"},
                                   {"invoiceNo", "invoice_no"},
                                   {"customerId", "customer_id"},
                                   {"subtotal", "subtotal"},
                                   {"discount", "discount"},
                                   {"tax", "tax"},
                                   {"total", "total"},
                                   {"paidAmount", "paid_amount"},
                                   {"dueAmount", "due_amount"},
                                   {"paymentMethod", "payment_method"},
                                   {"status", "status"},
                                   {"soldAt", "sold_at"}},
                                  name);
    sale["items"] = array_of(items, [&](const db::Row& item) {
        return object_of(item,
                         {{"productId", "product_id"}, {"qty", "qty"}, {"unitPrice", "unit_price"}, {"total", "total"}},
                         name);
    });
    return sale;
}

json push() {
    const db::Rows categories = repos::categories::list_dirty();
    const db::Rows products = repos::products::list_dirty();
    const db::Rows customers = repos::customers::list_dirty();
    const db::Rows sales = repos::sales::list_unsynced();
    const db::Rows movements = repos::stock::list_unsynced();

    ordered_json payload = ordered_json::object();
    payload["categories"] = array_of(categories, category_payload);
    payload["products"] = array_of(products, product_payload);
    payload["customers"] = array_of(customers, customer_payload);
    payload["sales"] = array_of(sales, _row_to_sale_payload);  // each sale with its items
    payload["stockMovements"] = array_of(movements, movement_payload);

    client::Answer answer = answer_to("upload", [&] { return client::post_answer("/api/sync/push", payload); });
    // A proxy or captive portal answers 200 with a page of its own: the server never saw
    // the rows, so none of them may be marked sent.
    if (!answer.empty && !(answer.is_json && answer.body.is_object()))
        throw SyncFailure("Sync failed: the answer to the upload did not come from the shop's web application.");

    // Acceptance of the request acknowledges every row it carried. A category, product or
    // customer changed since it was listed keeps its flag for the next push.
    mark_in_slices(categories, [](const db::Rows& rows) { repos::categories::mark_synced(rows); });
    mark_in_slices(products, [](const db::Rows& rows) { repos::products::mark_synced(rows); });
    mark_in_slices(customers, [](const db::Rows& rows) { repos::customers::mark_synced(rows); });
    mark_in_slices(ids_of(sales), [](const std::vector<std::string>& ids) { repos::sales::mark_synced(ids); });
    mark_in_slices(ids_of(movements), [](const std::vector<std::string>& ids) { repos::stock::mark_synced(ids); });

    auto counts = answer.body.find("counts");
    return counts == answer.body.end() ? json::object() : *counts;
}

ordered_json pull() {
    const std::optional<std::string> since = db::get_config("last_pull_at", FIRST_PULL_SINCE);
    client::Answer answer =
        answer_to("download", [&] { return client::get_answer("/api/sync/pull", client::Params{{"since", since}}); });
    // Anything but a JSON object (a login page, a proxy's notice) is not the server's list
    // of changes: applying "nothing" and moving last_pull_at on would skip them for good.
    if (!answer.is_json || !answer.body.is_object())
        throw SyncFailure("Sync failed: the answer to the download did not come from the shop's web application.");
    const json& body = answer.body;

    ordered_json counts = ordered_json::object();
    counts["categories"] = apply_rows(body, "categories", "category", repos::categories::upsert_from_server);
    counts["products"] = apply_rows(body, "products", "product", repos::products::upsert_from_server);
    counts["customers"] = apply_rows(body, "customers", "customer", repos::customers::upsert_from_server);

    std::string stamp;
    auto server_time = body.find("serverTime");
    if (server_time == body.end() || !truthy(*server_time)) {
        stamp = utils::now_iso();
    } else if (server_time->is_string()) {
        stamp = server_time->get<std::string>();
    } else if (server_time->is_array() || server_time->is_object()) {
        throw SyncFailure("Sync failed: the server's \"serverTime\" is not a time stamp.");
    } else {
        stamp = server_time->dump();
    }
    db::set_config("last_pull_at", stamp);
    return counts;
}

SyncResult sync_now() {
    try {
        json pushed = push();
        ordered_json pulled = pull();
        db::set_config("last_sync_at", utils::now_iso());
        SyncResult result;
        result.ok = true;
        result.pushed = std::move(pushed);
        result.pulled = std::move(pulled);
        return result;
    } catch (const client::ApiOfflineError&) {
        return failed(OFFLINE_MESSAGE);
    } catch (const client::ApiError& e) {
        return failed(e.message);
    } catch (const SyncFailure& e) {
        return failed(e.what());
    } catch (const std::exception& e) {
        return failed(std::string("Sync failed: ") + e.what());
    } catch (...) {
        return failed(std::nullopt);
    }
}

}  // namespace app::api::sync
