#include "DbTableOrder.h"

#include <algorithm>
#include <functional>
#include <queue>

namespace {

// True when table start reaches itself through the references of tables
// not yet placed.
bool OnCycle(size_t start, const std::vector<std::vector<size_t>>& references,
             const std::vector<bool>& placed) {
    std::vector<bool> seen(references.size(), false);
    std::vector<size_t> pending(references[start].begin(), references[start].end());
    while (!pending.empty()) {
        const size_t table = pending.back();
        pending.pop_back();
        if (table == start) return true;
        if (placed[table] || seen[table]) continue;
        seen[table] = true;
        pending.insert(pending.end(), references[table].begin(), references[table].end());
    }
    return false;
}

}  // namespace

std::vector<size_t> DbOrderByReferences(const std::vector<std::vector<size_t>>& given) {
    const size_t count = given.size();
    // Each table's references to other tables of the list, once each, and
    // the tables that refer to it.
    std::vector<std::vector<size_t>> references(count);
    std::vector<std::vector<size_t>> referredBy(count);
    for (size_t i = 0; i < count; ++i) {
        for (const size_t j : given[i])
            if (j < count && j != i) references[i].push_back(j);
        std::sort(references[i].begin(), references[i].end());
        references[i].erase(std::unique(references[i].begin(), references[i].end()),
                            references[i].end());
        for (const size_t j : references[i]) referredBy[j].push_back(i);
    }
    std::vector<size_t> waiting(count);  // references not yet placed
    std::priority_queue<size_t, std::vector<size_t>, std::greater<>> ready;
    for (size_t i = 0; i < count; ++i) {
        waiting[i] = references[i].size();
        if (waiting[i] == 0) ready.push(i);
    }
    std::vector<bool> placed(count, false);
    std::vector<size_t> order;
    order.reserve(count);
    const auto place = [&](size_t table) {
        placed[table] = true;
        order.push_back(table);
        for (const size_t referrer : referredBy[table])
            if (!placed[referrer] && --waiting[referrer] == 0) ready.push(referrer);
    };
    while (order.size() < count) {
        if (!ready.empty()) {
            const size_t next = ready.top();
            ready.pop();
            if (!placed[next]) place(next);
            continue;
        }
        // Every table left waits for another: some of them lie on a cycle.
        size_t next = count;
        for (size_t i = 0; i < count && next == count; ++i)
            if (!placed[i] && OnCycle(i, references, placed)) next = i;
        place(next);
    }
    return order;
}
