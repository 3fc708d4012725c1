#pragma once
// The log of stock movements the sync sends to the server. Only a manual adjustment
// changes a product's stock here, in one unit of work with its movement; a sale logs its
// movements itself, in its own transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/db/value.h"

namespace app::db::repositories::stock {

// Inserts one movement as given ("OUT", "IN" or "ADJUSTMENT", a positive quantity),
// stamped now and not yet sent; commits and returns its new id. A quantity that is
// infinite or not a number raises ValueError; nothing is written.
std::string record_movement(const std::string& product_id, const std::string& movement_type, double qty,
                            const std::optional<std::string>& reason = std::nullopt,
                            const std::optional<std::string>& reference = std::nullopt);
// A manual change of a product's stock by delta (not zero) with its movement: "IN" for a
// rise, "ADJUSTMENT" for a fall, the size of the change as quantity, reason "manual
// adjustment", no reference. One unit of work: the stock change and the movement are
// stored together or, on any error, neither. Returns the movement's id.
std::string record_adjustment(const std::string& product_id, double delta);
// Every movement not yet sent when the listing began, oldest first, read a page per unit of
// work (list_unsynced_in_pages).
db::Rows list_unsynced();
// Flags the movements with these ids as sent; commits.
void mark_synced(const std::vector<std::string>& movement_ids);
// At most `limit` movements of one product, newest first.
db::Rows list_for_product(const std::string& product_id, std::int64_t limit = 50);

}  // namespace app::db::repositories::stock
