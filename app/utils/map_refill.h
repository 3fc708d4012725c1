#pragma once
// A map emptied and filled again with about as many entries each time (a table's item ids
// at every reload) keeps its nodes, and the memory of the texts they hold, for the new
// entries: thousands of entries cost no allocation.
#include <utility>
#include <vector>

namespace app::utils {

template <class Map>
class MapRefill {
public:
    // Empties map; its nodes wait for the entries to come.
    explicit MapRefill(Map& map) : map_(map) {
        spare_.reserve(map_.size());
        while (!map_.empty()) spare_.push_back(map_.extract(map_.begin()));
    }

    // Adds an entry as the map's emplace does: a key already there keeps its value.
    template <class Key, class Value>
    void emplace(Key&& key, Value&& value) {
        if (spare_.empty()) {
            map_.emplace(std::forward<Key>(key), std::forward<Value>(value));
            return;
        }
        typename Map::node_type& node = spare_.back();
        node.key() = std::forward<Key>(key);
        node.mapped() = std::forward<Value>(value);
        map_.insert(std::move(node));
        spare_.pop_back();
    }

private:
    Map& map_;
    std::vector<typename Map::node_type> spare_;
};

}  // namespace app::utils
