// The order that renders the first and the last frame, then the middle, then ever finer middles:
// a preview of the whole sequence arrives long before the sequence is done.
#pragma once

#include <QList>
#include <utility>

namespace vx {

// A new list of the same items: the first, the last, then level by level the median of each
// remaining middle part (index (length - 1) / 2), whose halves before and after form the next level.
template <typename List>
List binarySort(const List &items)
{
    if (items.size() < 2)
        return items;
    List sorted;
    sorted.reserve(items.size());
    sorted.append(items.first());
    sorted.append(items.last());
    using Part = std::pair<int, int>;  // [begin, end) within items
    QList<Part> level{Part(1, items.size() - 1)};
    while (!level.isEmpty()) {
        QList<Part> next;
        for (const Part &part : level) {
            const int length = part.second - part.first;
            if (length <= 0)
                continue;
            const int median = part.first + (length - 1) / 2;
            sorted.append(items.at(median));
            next.append(Part(part.first, median));
            next.append(Part(median + 1, part.second));
        }
        level = next;
    }
    return sorted;
}

}  // namespace vx
