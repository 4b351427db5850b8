// The order in which a dump recreates tables and loads their rows, so that a
// table's foreign keys find the tables they refer to. One rule for every
// provider.
#pragma once

#include <cstddef>
#include <vector>

// Orders tables 0 .. n-1, where references[i] lists the tables that table i
// refers to (in any order; repeats, self-references and indexes out of range
// are ignored). A table comes after every table it refers to, except where a
// cycle makes that impossible. The result holds every table once.
//
// Tie-break: among the tables whose references are all placed, the one that
// comes first in the given order goes next (callers give the order asked
// for, or the names' sorted order for a whole database).
// Cycle rule: when every table left refers to one not yet placed, the first
// of them in the given order that lies on a cycle of references goes next;
// the cycle is broken there, and then the tables it freed follow by the
// tie-break. (A cycle's rows load only because its foreign keys are created
// after the rows.)
std::vector<size_t> DbOrderByReferences(const std::vector<std::vector<size_t>>& references);
