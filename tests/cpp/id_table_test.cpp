#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "velmor/distinct_estimate.hpp"
#include "velmor/id_table.hpp"
#include "velmor/key_hash.hpp"
#include "velmor/text_ids.hpp"
#include "ops/hash_set.hpp"

using namespace velmor;

// Keys given ids by a plain map next to the table, through growth from the
// smallest size, with hashes that are good, from a tiny range, or all equal.
TEST(IdTable, IdsFollowTheKeysWhateverTheHashes) {
    for (std::uint64_t hash_range : {~std::uint64_t{0}, std::uint64_t{7}, std::uint64_t{1}}) {
        std::mt19937_64 rng(hash_range);
        IdTable table;
        std::vector<std::uint64_t> key_of_id;
        std::map<std::uint64_t, std::uint64_t> model;
        for (int step = 0; step < 3000; ++step) {
            const std::uint64_t k = rng() % 1500;
            const std::uint64_t h = hash_range == ~std::uint64_t{0} ? mix64(k) : (k % hash_range) << 61;
            const std::uint64_t next = key_of_id.size();
            const std::uint64_t id = table.find_or_add(h, [&](std::uint64_t known) { return key_of_id[known] == k; }, next);
            if (id == next) key_of_id.push_back(k);
            const auto [it, fresh] = model.try_emplace(k, next);
            ASSERT_EQ(id, it->second) << k;
            ASSERT_EQ(id == next, fresh) << k;
        }
        EXPECT_EQ(table.size(), model.size());
    }
}

// Hashes against a std::set through growth from the smallest size: spread
// ones, ones that all want the same few slots, and 0, which marks an empty slot.
TEST(HashSet, InsertReportsNewHashesOnly) {
    for (std::uint64_t expected : {std::uint64_t{0}, std::uint64_t{5000}}) {
        for (bool crowded : {false, true}) {
            std::mt19937_64 rng(expected + crowded);
            HashSet set(expected);
            std::set<std::uint64_t> model;
            for (int step = 0; step < 6000; ++step) {
                const std::uint64_t k = rng() % 2000;
                const std::uint64_t h = k == 0 ? 0 : crowded ? (k % 3) << 62 | k : mix64(k);
                ASSERT_EQ(set.insert(h), model.insert(h).second) << h;
            }
        }
    }
}

TEST(TextIds, FirstSeenOrderAndByteEquality) {
    const std::string texts[] = {"b", "", "a", std::string("a\0", 2), "b", "", "abcdefghijklmnopq", "abcdefghijklmnopr",
                                 "abcdefghijklmnopq", "\xff\xfe\xfd\xfc\xfb"};
    TextIds ids(fresh_hash_key());
    std::vector<std::uint64_t> got;
    for (const auto& t : texts) got.push_back(ids.id(t));
    EXPECT_EQ(got, (std::vector<std::uint64_t>{0, 1, 2, 3, 0, 1, 4, 5, 4, 6}));
    EXPECT_EQ(ids.texts()[3], std::string_view("a\0", 2));
    EXPECT_EQ(ids.texts()[5], "abcdefghijklmnopr");
}

// Short texts are told apart by a word of their bytes and length: texts of
// lengths 0 to 9 over four bytes (NUL, 7, 'a', 0xff, so that a 7-byte text and
// an 8-byte one, or "a" and "a\0", share every byte they have), against a map,
// through growth, with their own hashes and with one hash for all.
TEST(TextIds, ShortTextsMatchAMapWhateverTheHashes) {
    const char bytes[] = {'\0', '\x07', 'a', '\xff'};
    for (bool one_hash : {false, true}) {
        std::mt19937 rng(one_hash ? 3 : 4);
        TextIds ids(fresh_hash_key());
        std::map<std::string, std::uint64_t> model;
        std::vector<std::string> kept;  // the views must stay valid
        kept.reserve(20000);
        for (int step = 0; step < 20000; ++step) {
            std::string t;
            for (auto len = rng() % 10; len > 0; --len) t += bytes[rng() % 4];
            if (one_hash && t.size() > 3) t.resize(3 + rng() % 2);  // keep the colliding table small
            kept.push_back(t);
            const std::string_view view = kept.back();
            const std::uint64_t id = one_hash ? ids.id(view, 0x1234567800000000ULL) : ids.id(view);
            const auto [it, fresh] = model.try_emplace(t, model.size());
            ASSERT_EQ(id, it->second) << step;
            ASSERT_EQ(ids.texts()[id], t) << step;
        }
        EXPECT_EQ(ids.size(), model.size());
    }
}

// Texts that differ in one byte at any position of any length up to 40 get
// different hashes, and equal texts equal ones: every byte is read.
TEST(KeyHash, TextHashReadsEveryByte) {
    const HashKey key = fresh_hash_key();
    std::mt19937 rng(3);
    for (std::size_t n = 1; n <= 40; ++n) {
        std::string s(n, '\0');
        for (auto& c : s) c = static_cast<char>(rng());
        const std::uint64_t h = hash_text(s, key);
        EXPECT_EQ(hash_text(std::string(s), key), h);
        for (std::size_t i = 0; i < n; ++i) {
            std::string t = s;
            t[i] = static_cast<char>(t[i] ^ 0x01);
            EXPECT_NE(hash_text(t, key), h) << n << " " << i;
        }
        EXPECT_NE(hash_text(s.substr(0, n - 1), key), h) << n;
    }
}

TEST(DistinctEstimate, WithinAFewPerCent) {
    const HashKey key = fresh_hash_key();
    for (std::uint64_t distinct : {5000u, 60000u, 400000u}) {
        std::vector<std::uint64_t> hashes;
        for (std::uint64_t r = 0; r < 2 * distinct; ++r) hashes.push_back(hash_int_key(r % distinct, key));
        const auto got = static_cast<double>(estimate_distinct(hashes));
        EXPECT_NEAR(got, static_cast<double>(distinct), 0.08 * static_cast<double>(distinct));
    }
}
