// Exclusion lists and the choice of a source socket: plain functions, no sockets.
#include <gtest/gtest.h>

#include <vector>

#include "agent/messaging/Exclusions.h"
#include "agent/messaging/SourceSocket.h"
#include "agent/messaging/tests/TestPool.h"

namespace {

using kestavo_test::LogCapture;

// Packs a dotted address into host order with the first octet highest: Ip(10, 1, 0, 0) is
// 0x0A010000, so unsigned comparison follows address order.
constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

TEST(ExclusionLists, SubnetsAndRangesDecideWhatIsExcluded) {
  struct Case {
    const char* name;
    std::vector<SubnetEntry> subnets;
    std::vector<RangeEntry> ranges;
    uint32_t address;
    bool excluded;
  };
  const SubnetEntry net10_1{Ip(10, 1, 0, 0), Ip(255, 255, 0, 0)};
  const RangeEntry range{Ip(192, 168, 1, 10), Ip(192, 168, 1, 20)};
  const Case cases[] = {
      {"inside the subnet", {net10_1}, {}, Ip(10, 1, 2, 3), true},
      {"outside the subnet", {net10_1}, {}, Ip(10, 2, 0, 1), false},
      {"first of the range", {}, {range}, Ip(192, 168, 1, 10), true},
      {"last of the range", {}, {range}, Ip(192, 168, 1, 20), true},
      {"below the range", {}, {range}, Ip(192, 168, 1, 9), false},
      {"above the range", {}, {range}, Ip(192, 168, 1, 21), false},
      {"mask 0, network 0: everything", {{0, 0}}, {}, Ip(203, 0, 113, 9), true},
      {"mask 0, other network: nothing", {{Ip(10, 0, 0, 0), 0}}, {}, Ip(10, 0, 0, 0), false},
      {"network not masked before comparing", {{Ip(10, 1, 2, 0), Ip(255, 255, 0, 0)}}, {}, Ip(10, 1, 2, 3), false},
      {"range compared unsigned", {}, {{Ip(128, 0, 0, 0), Ip(255, 255, 255, 255)}}, Ip(200, 1, 1, 1), true},
      {"empty lists", {}, {}, Ip(10, 1, 2, 3), false},
  };
  for (const Case& c : cases) {
    // A fresh list per case, so the entries of one case never affect the next.
    CExclusionLists lists;
    for (const SubnetEntry& s : c.subnets) lists.AddSubnet(s.network, s.mask);
    for (const RangeEntry& r : c.ranges) lists.AddRange(r.first, r.last);
    EXPECT_EQ(lists.IsExcluded(c.address), c.excluded) << c.name;
  }
}

// Subnets are kept ordered by mask length, longest first; an entry whose mask equals an existing
// one goes ahead of it, and duplicates are not merged.
TEST(ExclusionLists, SubnetsSortLongerMasksFirstAndNewBeforeEqual) {
  LogCapture log;
  CExclusionLists lists;
  lists.SetLogger(log.Logger());
  lists.AddSubnet(Ip(10, 1, 0, 0), Ip(255, 255, 0, 0));
  lists.AddSubnet(Ip(10, 1, 2, 0), Ip(255, 255, 255, 0));
  lists.AddSubnet(Ip(10, 0, 0, 0), Ip(255, 0, 0, 0));
  lists.AddSubnet(Ip(10, 1, 3, 0), Ip(255, 255, 255, 0));  // same mask: goes before the first /24
  lists.AddSubnet(Ip(10, 1, 3, 0), Ip(255, 255, 255, 0));  // duplicate kept
  const std::vector<uint32_t> expected = {Ip(10, 1, 3, 0), Ip(10, 1, 3, 0), Ip(10, 1, 2, 0), Ip(10, 1, 0, 0),
                                          Ip(10, 0, 0, 0)};
  std::vector<uint32_t> networks;
  for (const SubnetEntry& s : lists.Subnets()) networks.push_back(s.network);
  EXPECT_EQ(networks, expected);
  // Every pair here has one mask inside the other, so no comparison fails.
  EXPECT_FALSE(log.Has("Failed to Compare subnets"));
}

// SubnetRanksFirst(y, x, lists) says whether y sorts before x; the lists are passed for their
// logger. When y's mask strictly holds x's, y ranks first, and the other way round; with equal or
// unrelated masks the greater network ranks first.
TEST(ExclusionLists, RankingWithoutContainedMasksFallsBackToNetworks) {
  LogCapture log;
  CExclusionLists logger_holder;
  logger_holder.SetLogger(log.Logger());
  struct Case {
    const char* name;
    SubnetEntry y, x;
    bool first;
  };
  const Case cases[] = {
      {"both masks 0, greater network", {Ip(10, 0, 0, 2), 0}, {Ip(10, 0, 0, 1), 0}, true},
      {"both masks 0, smaller network", {Ip(10, 0, 0, 1), 0}, {Ip(10, 0, 0, 2), 0}, false},
      {"unrelated masks, greater network", {Ip(11, 0, 0, 0), 0xFF00FF00}, {Ip(10, 0, 0, 0), 0x00FF00FF}, true},
      {"unrelated masks, smaller network", {Ip(9, 0, 0, 0), 0xFF00FF00}, {Ip(10, 0, 0, 0), 0x00FF00FF}, false},
      {"x's mask inside y's", {Ip(1, 0, 0, 0), Ip(255, 255, 0, 0)}, {Ip(9, 0, 0, 0), Ip(255, 0, 0, 0)}, true},
      {"y's mask inside x's", {Ip(9, 0, 0, 0), Ip(255, 0, 0, 0)}, {Ip(1, 0, 0, 0), Ip(255, 255, 0, 0)}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(SubnetRanksFirst(c.y, c.x, &logger_holder), c.first) << c.name;
  EXPECT_FALSE(log.Has("Failed to Compare subnets"));

  // Equal networks with masks that do not contain each other cannot be ordered: logged, new first.
  EXPECT_TRUE(SubnetRanksFirst({Ip(10, 0, 0, 0), 0}, {Ip(10, 0, 0, 0), 0}, &logger_holder));
  // The logged text shows both entries as dotted addresses.
  EXPECT_TRUE(log.Has("Failed to Compare subnets:\t\t\t SubNet1: N/w:'10.0.0.0' Mask:'0.0.0.0' \t\t\t Subnet2: "
                      "N/w:'10.0.0.0' Mask:'0.0.0.0'"));
}

// Expected values computed outside the project from packed socket addresses.
TEST(SourceSocket, HashIndexAndChoiceMatchKnownAnswers) {
  // SourceHashIndex(hash, n) maps a hash to a socket index; the loop below checks that for n from
  // 1 to 9 and edge hashes such as 0 and 0xFFFFFFFF it stays within 0 to n - 1.
  EXPECT_EQ(SourceHashIndex(0x12345678, 4), 3);
  EXPECT_EQ(SourceHashIndex(0, 4), 3);
  EXPECT_EQ(SourceHashIndex(0xFFFFFFFF, 3), 2);
  EXPECT_EQ(SourceHashIndex(0x00010001, 8), 7);
  for (int32_t n = 1; n <= 9; ++n) {
    for (uint32_t h : {0u, 1u, 0x80u, 0xFFFFu, 0x12345678u, 0xFFFFFFFFu}) {
      const int32_t i = SourceHashIndex(h, n);
      EXPECT_TRUE(i >= 0 && i < n) << "n=" << n << " h=" << h;
    }
  }

  struct Case {
    uint16_t local_port;
    int32_t target;
    int32_t loopback_choice;  // bind 127.0.0.1:40000.., appliance 127.0.0.2:40000
    int32_t open_choice;      // bind 0.0.0.0:5000.., appliance 10.9.8.7:5000
  };
  // For each local port: the target index from ConnectionTargetIndex, then the chosen socket for a
  // loopback pair and for an agent bound to any address; in the second setup these cases give 3
  // minus the target.
  const Case cases[] = {{50123, 3, 3, 0}, {50124, 0, 0, 3}, {50125, 1, 1, 2}, {50126, 2, 2, 1}};
  for (const Case& c : cases) {
    const int32_t target = ConnectionTargetIndex(Ip(10, 0, 0, 5), c.local_port, Ip(192, 0, 2, 7), 443, 4);
    EXPECT_EQ(target, c.target) << c.local_port;
    EXPECT_EQ(ChooseSourceSocket(Ip(127, 0, 0, 1), 40000, Ip(127, 0, 0, 2), 40000, 4, target), c.loopback_choice)
        << c.local_port;
    EXPECT_EQ(ChooseSourceSocket(0, 5000, Ip(10, 9, 8, 7), 5000, 4, target), c.open_choice) << c.local_port;
  }
  // With three ports the mask is 2: index 1 is never produced, so no socket matches.
  EXPECT_EQ(ChooseSourceSocket(Ip(127, 0, 0, 1), 40000, Ip(127, 0, 0, 2), 40000, 3, 1), -1);

  // Trying only the sockets that exist gives the same socket as the full search, or none
  // when the full search's first match has no socket.
  for (int32_t n = 2; n <= 16; ++n) {
    for (int32_t target = 0; target < n; ++target) {
      const int32_t full = ChooseSourceSocket(0, 5000, Ip(10, 9, 8, 7), 5000, n, target);
      for (int32_t available = 1; available <= n; ++available) {
        // The seventh argument caps how many socket indexes exist.
        EXPECT_EQ(ChooseSourceSocket(0, 5000, Ip(10, 9, 8, 7), 5000, n, target, available),
                  full < available ? full : -1)
            << "n=" << n << " target=" << target << " available=" << available;
      }
    }
  }
  // A count near the largest the appliance can send is searched only as far as the sockets go.
  const int32_t huge = 0x7FFFFFFF;
  const int32_t target = ConnectionTargetIndex(Ip(10, 0, 0, 5), 50123, Ip(192, 0, 2, 7), 443, huge);
  // With only three sockets the result must be -1 or an index below 3, however large the count.
  const int32_t chosen = ChooseSourceSocket(0, 5000, Ip(10, 9, 8, 7), 5000, huge, target, 3);
  EXPECT_TRUE(chosen >= -1 && chosen < 3) << chosen;
}

}  // namespace
