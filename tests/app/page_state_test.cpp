#include "app/page_state.hpp"

#include <gtest/gtest.h>

#include "support/fixture.hpp"

namespace tw::app {
namespace {

// Each save names only the fields it changes: the others stay as saved,
// whichever side of the page saved them.
TEST(PageState, ASaveChangesOnlyTheFieldsItNames) {
    test::TempDir dir;
    test::ScopedEnv appdata("APPDATA", dir.str());
    const std::string file = (dir / "Tarnwell" / "page_state.json").string();

    ASSERT_TRUE(change_page_state(
        file, {.paths = std::vector<std::string>{"/a", "/b"}, .exclude = std::vector<std::string>{"*.tmp"}}));
    ASSERT_TRUE(change_page_state(file, {.lang = "en"}));
    ASSERT_TRUE(change_page_state(file, {.units = "si"}));
    ASSERT_TRUE(change_page_state(file, {.paths = std::vector<std::string>{"/c"}}));
    // Names the page does not know are not kept.
    ASSERT_TRUE(change_page_state(file, {.lang = "fr", .units = "binary"}));
    PageState state = load_page_state(file);
    EXPECT_EQ(state.paths, std::vector<std::string>{"/c"});
    EXPECT_EQ(state.exclude, std::vector<std::string>{"*.tmp"});
    EXPECT_EQ(state.lang, "en");
    EXPECT_EQ(state.units, "si");

    // No exclusions left: the file reads as one from before them.
    ASSERT_TRUE(change_page_state(file, {.exclude = std::vector<std::string>{}}));
    EXPECT_EQ(test::read_file(file), R"({"paths":["/c"],"lang":"en","units":"si"})");

    test::write_text(file, R"({"paths":["/d"],"lang":"xx","units":7,"exclude":["node_modules"]})");
    state = load_page_state(file);
    EXPECT_EQ(state.paths, std::vector<std::string>{"/d"});
    EXPECT_EQ(state.exclude, std::vector<std::string>{"node_modules"});
    EXPECT_EQ(state.lang, "");
    EXPECT_EQ(state.units, "");
}

}  // namespace
}  // namespace tw::app
