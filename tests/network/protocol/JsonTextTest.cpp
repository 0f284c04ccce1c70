#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "protocol/JsonText.h"

using namespace veltrano;

namespace {

// `levels` arrays, or objects under the key "a", inside one another around the number 1.
std::string nestedText(std::size_t levels, bool objects) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += objects ? "{\"a\":" : "[";
    text += "1";
    for (std::size_t i = 0; i < levels; ++i) text += objects ? "}" : "]";
    return text;
}

TEST(JsonTextTest, NestingIsCountedOutsideStringsUpToTheLimit) {
    const std::string brackets(1000, '[');
    struct Case {
        const char* name;
        std::string text;
        bool tooDeep;
    };
    const Case cases[] = {
        {"arrays at the limit", nestedText(deepestJson, false), false},
        {"arrays past the limit", nestedText(deepestJson + 1, false), true},
        {"objects at the limit", nestedText(deepestJson, true), false},
        {"objects past the limit", nestedText(deepestJson + 1, true), true},
        {"objects and arrays together", "[" + nestedText(deepestJson, true) + "]", true},
        {"wide is not deep", "[" + [] {
             std::string many;
             for (int i = 0; i < 10000; ++i) many += "[[1]],";
             return many;
         }() + "[]]",
         false},
        {"brackets inside a string", "[\"" + brackets + "\"]", false},
        {"an escaped quote keeps the string open", "[\"\\\"" + brackets + "\"]", false},
        {"an escaped backslash ends before the quote", "[\"\\\\\"," + nestedText(deepestJson, false) + "]", true},
        {"closings before any opening count for nothing", "]]]]" + nestedText(deepestJson + 1, false), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nestsTooDeep(c.text), c.tooDeep);
        if (c.tooDeep) {
            EXPECT_THROW(parseJson(c.text), nlohmann::json::parse_error);
        } else if (c.text.front() != ']') {
            EXPECT_EQ(parseJson(c.text), nlohmann::json::parse(c.text));
        }
    }
    // Text that is not JSON is the parser's to refuse.
    EXPECT_THROW(parseJson("[1,"), nlohmann::json::parse_error);
}

// The check reads no further than the first level past the limit: the page after it is not even
// readable, so a scan that went on would stop the test.
TEST(JsonTextTest, TheScanStopsAtTheFirstLevelPastTheLimit) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* mapped = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* bytes = static_cast<char*>(mapped);
    ASSERT_EQ(::mprotect(bytes + page, page, PROT_NONE), 0);
    const std::size_t opened = deepestJson + 1;
    char* start = bytes + page - opened;
    std::memset(start, '[', opened);
    // The text claims 15 MB; all but its first levels lie beyond the readable page.
    EXPECT_TRUE(nestsTooDeep(std::string_view(start, 15 * 1024 * 1024)));
    ::munmap(mapped, 2 * page);
}

}  // namespace
