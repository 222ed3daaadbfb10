// vn_control.vn_node: the node the drop file names, for the door to know
// its node by; it sits after every other field of the record.
#include <cstddef>

#include "dropfile_test_util.h"

namespace {

std::vector<std::string> door_sys_lines(const std::string &node)
{
    // clang-format off
    return {"COM1:", "38400", "8", node, "38400", "Y", "Y", "Y", "Y", "JOHN SMITH", "Springfield, IL",
            "555-123-4567", "555-765-4321", "secret", "50", "17", "12/20/26", "7200", "120", "GR", "24", "N", "",
            "0", "01/01/70", "42", "3", "9", "0"};
    // clang-format on
}

std::string door32(const std::string &node)
{
    return crlf_lines({"2", "7", "38400", "Some BBS 1.0", "42", "JOHN SMITH", "JOHNNY", "50", "120", "1", node});
}

const std::string dorinfo = crlf_lines(
    {"TEST BBS", "JANE", "SYSOP", "COM1", "38400 BAUD,N,8,1", "0", "JOHN", "SMITH", "SPRINGFIELD", "1", "50", "120"});

}  // namespace

// No field moves: the node is appended after the last one of before.
static_assert(offsetof(vn_control_t, vn_node) == offsetof(vn_control_t, vn_list_title_col) + 1);
static_assert(sizeof(vn_control_t) == offsetof(vn_control_t, vn_node) + sizeof(vn_control_t::vn_node));

TEST(Node, EveryFormatThatNamesOne)
{
    struct Case {
        const char *name;
        std::string content;
        int door_node;  // vn_rbbs_node as the door set it, 0 unset
        int node;       // vn_node
        int rbbs;       // vn_rbbs_node after
        const char *shown;
    } cases[] = {
        {"DORINFO1.DEF", dorinfo, 0, 1, 1, "[Node: 1]"},
        {"DORINFO3.DEF", dorinfo, 0, 3, 3, "[Node: 3]"},
        {"dorinfoc.def", dorinfo, 0, 12, 12, "[Node: 12]"},
        {"DOOR.SYS", crlf_lines(door_sys_lines("7")), 0, 7, 1, "[Node: 7]"},
        {"DOOR.SYS", crlf_lines(door_sys_lines("65535")), 2, 65535, 2, "[Node: 6553"},
        {"DOOR.SYS", crlf_lines(door_sys_lines("0")), 0, 0, 1, "[Node: 1]"},
        {"DOOR.SYS", crlf_lines(door_sys_lines("65536")), 0, 0, 1, "[Node: 1]"},
        {"DOOR.SYS", crlf_lines(door_sys_lines("node")), 3, 0, 3, "[Node: 3]"},
        {"DOOR.SYS", crlf_lines({"JOHN", "1", "2400", "45", "G"}), 0, 0, 1, "[Node: 1]"},  // the short form has none
        {"DOOR32.SYS", door32("4"), 0, 4, 4, "[Node: 4]"},
        {"DOOR32.SYS", door32("300"), 2, 300, 2, "[Node: 300]"},
        {"DOOR32.SYS", door32("none"), 0, 0, 1, "[Node: 1]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.content.substr(0, 40));
        ASSERT_EQ(start_timeless(dir_with(c.name, c.content), c.door_node), -1);
        EXPECT_EQ(+vn_control.vn_node, c.node);
        EXPECT_EQ(+vn_control.vn_rbbs_node, c.rbbs);
        EXPECT_NE(screen_row(24).find(c.shown), std::string::npos) << screen_row(24);
    }
}

// CHAIN.TXT, SFDOORS.DAT and CALLINFO.BBS carry no node line the kit reads,
// nor does EXITINFO.BBS, which keeps the node of the file under it.
TEST(Node, FormatsWithout)
{
    REQUIRE_BBS_FIXTURES();
    for (const char *name : {"CHAIN.TXT", "SFDOORS.DAT", "CALLINFO.BBS"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(start_timeless(dir_with_fixtures("synchronet", {name}), 0), -1);
        EXPECT_EQ(+vn_control.vn_node, 0);
    }
    std::string dir = dir_with("DOOR.SYS", crlf_lines(door_sys_lines("6")));
    write_file(dir + "/EXITINFO.BBS", read_file(bbs_fixture("synchronet", "EXITINFO.BBS")));
    ASSERT_EQ(start_timeless(dir, 0), -1);
    EXPECT_EQ(+vn_control.vn_extended_info, 1);
    EXPECT_EQ(+vn_control.vn_node, 6);
}

// Without a drop file (vn_disable bit 0) the node is the door's to set.
TEST(Node, NoDropFileLeavesIt)
{
    fake_reset();
    kit_reset();
    vn_control.vn_disable = 1;
    vn_control.vn_node = 5;
    vn_control.user_timelimit = 60;
    vn_init();
    EXPECT_EQ(+vn_control.vn_node, 5);
    EXPECT_NE(screen_row(24).find("[Node: 5]"), std::string::npos) << screen_row(24);
}
