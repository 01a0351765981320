// The model encoder's string table: home slot (pixel * 2) XOR prefix, probe
// step 9029 - home (1 for home 0), an empty slot where a string is missing.
#include <gtest/gtest.h>

#include <set>

#include "savehelpers.h"

namespace {

struct Table {
    std::vector<USHORT> prefix = std::vector<USHORT>(STRING_TABLE_SIZE, 0);
    std::vector<USHORT> append = std::vector<USHORT>(STRING_TABLE_SIZE, 0);
    std::vector<SHORT> code = std::vector<SHORT>(STRING_TABLE_SIZE, STRING_SLOT_EMPTY);
    FINDMATCH fm{prefix.data(), append.data(), code.data()};

    USHORT Find(USHORT p, USHORT c) { return FindMatch(p, c, &fm); }
    void Enter(USHORT slot, USHORT p, USHORT c, SHORT cd) {
        prefix[slot] = p;
        append[slot] = c;
        code[slot] = cd;
    }
};

struct HomeCase {
    USHORT prefix, pixel, slot;
};

TEST(FindMatch, EmptyTableGivesTheHomeSlot) {
    const HomeCase cases[] = {{258, 7, 268}, {4094, 255, 3584}, {65, 65, 195}, {0, 0, 0}, {4095, 0, 4095}};
    Table t;
    for (const HomeCase& c : cases) EXPECT_EQ(t.Find(c.prefix, c.pixel), c.slot) << c.prefix << "," << c.pixel;
}

TEST(FindMatch, HomeSlotZeroStepsDownFromTheTop) {
    // (0, 0) and (6, 3) share home slot 0; the second moves on to 9028.
    Table t;
    t.Enter(0, 0, 0, 300);
    EXPECT_EQ(t.Find(0, 0), 0);
    EXPECT_EQ(t.Find(6, 3), 9028);
    t.Enter(9028, 6, 3, 301);
    t.Enter(9027, 1, 1, 302);  // unrelated, in the way of the next collision
    EXPECT_EQ(t.Find(6, 3), 9028);
    EXPECT_EQ(t.Find(12, 6), 9026);  // home 0 again: 0, 9028, 9027, 9026
}

// Occupy the first k slots of a probe sequence with other strings: the
// lookup lands on slot k of the sequence.
struct ProbeCase {
    USHORT prefix, pixel;
    std::vector<USHORT> sequence;
};

TEST(FindMatch, ProbeSequencesVisitMultiplesOfTheHomeSlot) {
    const ProbeCase cases[] = {
        {1, 0, {1, 2, 3, 4, 5}},
        {2, 0, {2, 4, 6, 8}},
        {4095, 0, {4095, 8190, 3256, 7351, 2417}},
        {0, 0, {0, 9028, 9027, 9026}},
    };
    for (const ProbeCase& c : cases) {
        Table t;
        for (size_t k = 0; k < c.sequence.size(); ++k) {
            EXPECT_EQ(t.Find(c.prefix, c.pixel), c.sequence[k]) << "home " << c.sequence[0] << " step " << k;
            // A slot in use by a string differing in prefix or in pixel.
            if (k % 2 == 0) {
                t.Enter(c.sequence[k], static_cast<USHORT>(c.prefix + 1), c.pixel, 400);
            } else {
                t.Enter(c.sequence[k], c.prefix, static_cast<USHORT>(c.pixel + 1), 401);
            }
        }
    }
}

TEST(FindMatch, RepeatedLookupIsStableUntilEnteredThenFindsTheString) {
    Table t;
    t.Enter(268, 999, 1, 500);  // the home slot of (258, 7) holds another string
    const USHORT s1 = t.Find(258, 7), s2 = t.Find(258, 7);
    EXPECT_EQ(s1, s2);
    EXPECT_NE(s1, 268);
    EXPECT_EQ(t.code[s1], STRING_SLOT_EMPTY);
    t.Enter(s1, 258, 7, 777);
    EXPECT_EQ(t.Find(258, 7), s1);
    EXPECT_EQ(t.code[s1], 777);
}

TEST(FindMatch, FullestTableFindsEveryStringAndStaysInRange) {
    // The most strings the encoder ever holds (4089, minimum code size 2),
    // entered as the encoder would; dense keys make many collisions.
    Table t;
    std::mt19937 rng(11);
    std::set<std::pair<USHORT, USHORT>> keys;
    std::vector<std::pair<std::pair<USHORT, USHORT>, SHORT>> entered;
    SHORT next = 6;
    while (next <= 4094) {
        const USHORT p = static_cast<USHORT>(rng() % static_cast<unsigned>(next));
        const USHORT c = static_cast<USHORT>(rng() % 4);
        if (!keys.insert({p, c}).second) continue;
        const USHORT slot = t.Find(p, c);
        ASSERT_LT(slot, STRING_TABLE_SIZE);
        ASSERT_EQ(t.code[slot], STRING_SLOT_EMPTY);
        t.Enter(slot, p, c, next);
        entered.push_back({{p, c}, next});
        ++next;
    }
    for (const auto& [key, code] : entered) {
        const USHORT slot = t.Find(key.first, key.second);
        ASSERT_LT(slot, STRING_TABLE_SIZE);
        EXPECT_EQ(t.code[slot], code);
    }
    // Missing strings end at an empty slot, in range.
    for (USHORT p = 4000; p < 4095; ++p) {
        const USHORT slot = t.Find(p, 200);
        ASSERT_LT(slot, STRING_TABLE_SIZE);
        EXPECT_EQ(t.code[slot], STRING_SLOT_EMPTY);
    }
}

}  // namespace
