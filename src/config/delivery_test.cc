/*
 * Checks the delivery rules with tables of cases, each run on fresh records that carry just the
 * flags or box under test. Flavour and box kind share one table, since both read the same two flag
 * sets and must not disturb each other.
 */
#include "config/delivery.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <utility>

#include "config/echoflags.h"

namespace corvel {
namespace {

TEST(Delivery, FlavourAndDestinationKind) {
  struct Case {
    uint32_t node_flags, echo_flags;
    char flavour;
    BoxKind kind;
  };
  // Rows with two flags on one side pin the order within a set, rows with flags on both sides pin
  // node before echo. For example node +D against echo +C +H gives 'D', although +H comes first in
  // the table.
  const Case cases[] = {
      {0, 0, 'H', BoxKind::kBinkley},
      {kNodeHold | kNodeCrash, 0, 'H', BoxKind::kBinkley},
      {0, kEchoCrash, 'C', BoxKind::kBinkley},
      {kNodeDirect, kEchoCrash | kEchoHold, 'D', BoxKind::kBinkley},
      {kNodeNormal | kNodeImmediate, 0, 'N', BoxKind::kBinkley},
      {kNodeCrash | kNodeImmediate, 0, 'C', BoxKind::kBinkley},
      {kNodeImmediate, kEchoNormal, 'I', BoxKind::kBinkley},
      {0, kEchoDirect | kEchoImmediate, 'D', BoxKind::kBinkley},
      {kNodeTMail, kEchoBinkley, 'H', BoxKind::kTMail},
      {kNodeBinkley | kNodeTMail, 0, 'H', BoxKind::kBinkley},
      {0, kEchoTMailBoxes, 'H', BoxKind::kTMail},
      {0, kEchoBinkley | kEchoTMailBoxes, 'H', BoxKind::kBinkley},
      {kNodeBinkley, kEchoTMailBoxes | kEchoCrash, 'C', BoxKind::kBinkley},
  };
  for (const Case& c : cases) {
    NodeDef node;
    node.Flags = c.node_flags;
    FileEcho echo;
    echo.Flags = c.echo_flags;
    SCOPED_TRACE(FormatNodeFlags(c.node_flags) + " / " + FormatEchoFlags(c.echo_flags));
    EXPECT_EQ(FlavourOf(node, echo), c.flavour);
    EXPECT_EQ(BoxKindOf(node, echo), c.kind);
  }
}

TEST(Delivery, LongNamesByFlagOrGlobalDefault) {
  struct Case {
    const char* flags;
    bool global, want;
  };
  // "-J +J" with the switch on wants false, as -J wins; "+H" has no say in names, so there the
  // switch decides.
  const Case cases[] = {
      {"", false, false},  {"", true, true},       {"+J", false, true}, {"+J", true, true},
      {"-J", true, false}, {"-J +J", true, false}, {"+H", true, true},  {"-J", false, false},
  };
  for (const Case& c : cases) {
    // Both functions get the same flag text, so a link and an echo are held to the same answers.
    SCOPED_TRACE(std::string(c.flags) + (c.global ? " LONGFILENAMES" : ""));
    NodeDef node;
    node.Flags = ParseNodeFlags(c.flags);
    FileEcho echo;
    ParseEchoFlags(c.flags, &echo.Flags);
    EXPECT_EQ(NodeTakesLongNames(node, c.global), c.want);
    EXPECT_EQ(EchoKeepsLongNames(echo, c.global), c.want);
  }
}

TEST(Delivery, PersonalBoxDirectory) {
  ::setenv("CVTESTBOXROOT", "/srv/ftn", 1);
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"/srv/ftn/BOX", "/srv/ftn/BOX/"},
      {"/srv/ftn/BOX///", "/srv/ftn/BOX/"},
      {"\\srv\\ftn\\BOX\\", "/srv/ftn/BOX/"},
      {"%CVTESTBOXROOT%/BOX/", "/srv/ftn/BOX/"},
  };
  for (const auto& [box, dir] : cases) {
    NodeDef node;
    node.PersonalBox = box;
    // Flags that choose a flavour and an outbound are set to show that the box directory does not
    // depend on them.
    node.Flags = kNodeCrash | kNodeBinkley;
    EXPECT_EQ(PersonalBoxDir(node), dir) << box;
  }
  ::unsetenv("CVTESTBOXROOT");
}

}  // namespace
}  // namespace corvel
