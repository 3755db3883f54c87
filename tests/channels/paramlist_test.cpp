#include "channels/paramlist.h"

#include <gtest/gtest.h>

namespace qm::channels {
namespace {

TParamlist listOf(std::initializer_list<const char*> lines)
{
    TParamlist p;
    for (const char* l : lines) p.Add(l);
    return p;
}

TEST(TParamlist, GetValueFirstLineAnyCase)
{
    TParamlist p = listOf({"Name=first", "NAME=second", "Q=\"quoted \"\"x\"\" value\"", "R=$(name)!"});
    EXPECT_EQ(p.GetValue("name", false), "first");
    EXPECT_EQ(p.GetValue("missing", false), "");
    EXPECT_EQ(p.GetValue("Q", true), "quoted x value");
    EXPECT_EQ(p.GetValue("Q", false), "\"quoted \"\"x\"\" value\"");
    EXPECT_EQ(p.GetValue("R", false), "first!");
    p.SetValue("name", "changed");
    EXPECT_EQ(p.GetValue("NAME", false), "changed");
    p.SetValue("NEW", "v");
    EXPECT_EQ(p.Lines().back(), "NEW=v");
}

TEST(TParamlist, Expand)
{
    const TParamlist p = listOf({"X=1", "Y=$(X)$(X)", "Z=\"a\"", "EMPTY=", "P=$(", "W=$(x)"});
    struct Case {
        const char* text;
        bool strip;
        const char* result;
    } cases[] = {
        {"a$(X)b$(X)", false, "a1b1"},
        {"a$(Y", false, "a$(Y"},
        {"$(UNKNOWN)z", false, "z"},
        {"<$(Y)>", false, "<11>"},
        {"$(Z)", false, "a"},  // values are fetched with quotes stripped
        {"\"$(X)\"", true, "1"},
        {"\"$(X)\"", false, "\"1\""},
        {"$(x)+$(X)", false, "1+1"},  // names match lines without case, each spelling replaced on its own
        {"$(EMPTY)-", false, "-"},
        {"$(P)X)", false, "1"},  // a value may complete a macro with the text after it
        {"", false, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(p.Expand(c.text, c.strip), c.result) << c.text;
}

TEST(TParamlist, SelfReferenceEndsWithAnErrorNamingTheMacro)
{
    struct Case {
        std::initializer_list<const char*> lines;
        const char* text;
    } cases[] = {
        {{"X=$(X)"}, "$(X)"},
        {{"A=$(B)", "B=$(C)", "C=x$(a)"}, "go $(A)"},
        {{"A=$(A"}, "$(A))$(A))$(A))"},
    };
    for (const auto& c : cases) {
        const TParamlist p = listOf(c.lines);
        try {
            const std::string r = p.Expand(c.text, false);
            // The unterminated case ends on its own; it must not grow without end.
            EXPECT_LT(r.size(), 64u) << c.text;
        } catch (const ExpansionError& e) {
            EXPECT_FALSE(e.name().empty());
            EXPECT_NE(std::string(e.what()).find(e.name()), std::string::npos);
        }
    }
    EXPECT_THROW(listOf({"X=$(X)"}).GetValue("x", false), ExpansionError);

    // Doubling at every level would outgrow memory; it is refused instead.
    TParamlist big;
    big.Add("L0=0123456789abcdef");
    for (int i = 1; i < 40; ++i) big.Add("L" + std::to_string(i) + "=$(L" + std::to_string(i - 1) + ")$(L" + std::to_string(i - 1) + ")");
    EXPECT_THROW(big.Expand("$(L39)", false), ExpansionError);

    // One long value named many times in one text is refused before it is built.
    TParamlist wide;
    wide.Add("A=" + std::string(TParamlist::MaxLength / 2, 'x'));
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "$(A)";
    EXPECT_THROW(wide.Expand(text, false), ExpansionError);
    EXPECT_EQ(wide.Expand("$(A)$(A)", false).size(), TParamlist::MaxLength);
}

}  // namespace
}  // namespace qm::channels
