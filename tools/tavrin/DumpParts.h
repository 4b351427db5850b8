// The parts of a dump, as its sections name them, so that a run can restore
// some of them (the definitions alone, the rows alone, one table's rows):
// each section of a dump has a "Property" line "part" with one of these.
//   pre-data:  the statements that create what the rows need
//   data:      one table's rows (its table block), or the sequences' positions
//   post-data: indexes, constraints, triggers and the rest
#pragma once

inline constexpr char kPartProperty[] = "part";
inline constexpr char kPartPreData[] = "pre-data";
inline constexpr char kPartData[] = "data";
inline constexpr char kPartPostData[] = "post-data";
