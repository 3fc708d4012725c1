/*
 * Tests MapRefill, which empties the map it wraps when constructed and then fills it through
 * emplace, so the map ends up holding exactly the emplaced entries whatever it held before.
 */
#include "app/utils/map_refill.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

namespace {

using Map = std::unordered_map<std::string, std::string>;
using app::utils::MapRefill;

TEST(MapRefill, HoldsOnlyTheNewEntriesWhateverTheirNumber) {
    Map map{{"I001", "a product id longer than any short text"}, {"I002", "p2"}, {"I003", "p3"}};
    for (const Map& next : {Map{{"I004", "p4"}}, Map{}, Map{{"I005", "p5"}, {"I006", "p6"}, {"I007", "p7"}, {"I008", "p8"}},
                            Map{{"I009", "a product id longer than any short text, once more"}, {"I00A", "pA"}}}) {
        MapRefill refill(map);
        // Construction alone clears the map, even when the next set of entries is empty.
        EXPECT_TRUE(map.empty());
        for (const auto& [key, value] : next) refill.emplace(key, value);
        EXPECT_EQ(map, next);
    }
}

TEST(MapRefill, AKeyGivenTwiceKeepsItsFirstValue) {
    Map map{{"I001", "old"}, {"I002", "old"}};
    MapRefill refill(map);
    refill.emplace("I003", "first");
    // The repeated key is ignored, so "first" stays.
    refill.emplace("I003", "second");
    refill.emplace("I004", "other");
    EXPECT_EQ(map, (Map{{"I003", "first"}, {"I004", "other"}}));
}

}  // namespace
