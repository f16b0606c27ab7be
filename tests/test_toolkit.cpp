// The rules every toolkit backend keeps, answered once by the portable toolkit and pinned here on
// the headless backend: the tab chain, where a control sits for a client size, when the message
// loop may end, how a progress bar shows its range. The Qt and Win32 backends only map these
// answers to their widgets and windows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Unit1.h"
#include "rtl/exception.h"
#include "toolkit/headless/headless.h"

namespace {

using K = TControlKind;

const TFormDesc kFormDesc{"Sketch", 0, 0, 208, 227, 200, 200, "Sketch", "MS Sans Serif", -11};

// Keeps the order of the controls, so a chain can be compared with a plain list and a failure
// shows names instead of pointers.
std::vector<std::string> Names(const std::vector<TControl*>& controls) {
    std::vector<std::string> names;
    for (const TControl* control : controls) names.push_back(control->Name());
    return names;
}

// The expected names run through the groups as well as the form itself; the progress bar is absent
// because it takes no focus.
TEST(TabChain, VisitsTheMainWindowsFieldsInTheirOrder) {
    TForm1 form;
    EXPECT_EQ(
        Names(form.TabChain()),
        (std::vector<std::string>{"edConnect", "edPort", "edFile", "edHost", "edLoc", "edFrom", "edThrough",
                                  "edQLen", "btGo", "btStop", "mLog", "edRStart", "edRLen", "btRepair"}));
}

// Tab orders count within one parent, not over the whole form. "first" has 0, then "outer" with 1
// opens and gives "beforeInner" (0), the contents of "inner" (1) and "afterInner" (2). The two
// controls with 5 keep the order of their description. An order of -1 leaves a control out, and on
// a container it leaves out what the container holds: "inHidden" is missing although its own order
// is 0.
TEST(TabChain, VisitsAContainersControlsAtItsPlaceAndPassesByWhatTakesNoFocus) {
    const std::vector<TComponentDesc> components{
        {"last", K::Button, nullptr, 0, 0, 10, 10, 9, ""},
        {"outer", K::GroupBox, nullptr, 0, 0, 100, 100, 1, ""},
        {"inner", K::GroupBox, "outer", 0, 0, 50, 50, 1, ""},
        {"deep", K::Edit, "inner", 0, 0, 10, 10, 0, ""},
        {"afterInner", K::Edit, "outer", 0, 0, 10, 10, 2, ""},
        {"beforeInner", K::Memo, "outer", 0, 0, 10, 10, 0, ""},
        {"first", K::Edit, nullptr, 0, 0, 10, 10, 0, ""},
        {"tieFirst", K::Edit, nullptr, 0, 0, 10, 10, 5, ""},
        {"tieSecond", K::Button, nullptr, 0, 0, 10, 10, 5, ""},
        {"bar", K::ProgressBar, nullptr, 0, 0, 10, 10, 6, ""},
        {"caption", K::Label, nullptr, 0, 0, 10, 10, -1, ""},
        {"hidden", K::GroupBox, nullptr, 0, 0, 10, 10, -1, ""},
        {"inHidden", K::Edit, "hidden", 0, 0, 10, 10, 0, ""},
        {"untabbed", K::Edit, nullptr, 0, 0, 10, 10, -1, ""},
    };
    const TForm form(kFormDesc, components.data(), components.size());
    EXPECT_EQ(Names(form.TabChain()), (std::vector<std::string>{"first", "beforeInner", "deep", "afterInner",
                                                                "tieFirst", "tieSecond", "last"}));
}

TEST(TabChain, OnlyEditsMemosAndButtonsTakeTheFocus) {
    // The tab orders run from 0 to 5 without a -1, so the kind alone decides who takes the focus.
    const std::vector<TComponentDesc> components{
        {"label", K::Label, nullptr, 0, 0, 1, 1, 0, ""},
        {"edit", K::Edit, nullptr, 0, 0, 1, 1, 1, ""},
        {"memo", K::Memo, nullptr, 0, 0, 1, 1, 2, ""},
        {"button", K::Button, nullptr, 0, 0, 1, 1, 3, ""},
        {"group", K::GroupBox, nullptr, 0, 0, 1, 1, 4, ""},
        {"bar", K::ProgressBar, nullptr, 0, 0, 1, 1, 5, ""},
    };
    const TForm form(kFormDesc, components.data(), components.size());
    std::vector<std::string> focusable;
    for (const auto& control : form.Controls())
        if (control->TakesFocus()) focusable.push_back(control->Name());
    EXPECT_EQ(focusable, (std::vector<std::string>{"edit", "memo", "button"}));
}

TEST(FormDescription, AParentMustBeDescribedBeforeTheControlsItHolds) {
    // The parent exists in the table but comes one row too late, so the refusal is about order,
    // not about an unknown name.
    const std::vector<TComponentDesc> components{
        {"early", K::Edit, "group", 0, 0, 1, 1, 0, ""},
        {"group", K::GroupBox, nullptr, 0, 0, 1, 1, 0, ""},
    };
    try {
        // The description is checked in the constructor, so a wrong one yields no form at all.
        const TForm form(kFormDesc, components.data(), components.size());
        FAIL() << "the description was taken";
    } catch (const Exception& refused) {
        EXPECT_EQ(refused.Message(), "The control early is described before its parent group");
    }
}

struct ClientSize {
    int Width, Height;
};

// The main window: only the progress bar moves and grows with the client area; a group's controls
// sit in the form's client area at the group's place plus their own.
TEST(Bounds, OnlyTheBarFollowsTheMainWindowsClientArea) {
    TForm1 form;
    // The group's own place is the offset that its controls need in the form's coordinates.
    const TComponentDesc& group = form.gbHost->Desc();
    // A larger and a smaller area follow the first, so a bar that could grow but not shrink would
    // be caught.
    for (const ClientSize size : {ClientSize{389, 438}, ClientSize{640, 520}, ClientSize{300, 250}}) {
        SCOPED_TRACE(std::to_string(size.Width) + " x " + std::to_string(size.Height));
        for (const auto& control : form.Controls()) {
            SCOPED_TRACE(control->Name());
            const TComponentDesc& desc = control->Desc();
            const TRect inParent = form.BoundsInParent(*control, size.Width, size.Height);
            const TRect inForm = form.BoundsInForm(*control, size.Width, size.Height);
            if (control.get() == form.pgs) {
                EXPECT_TRUE(form.FollowsClientSize(*control));
                // The bar keeps its height of 16 and takes the full width: at 389 x 438 it sits at
                // top 422, 389 wide.
                EXPECT_EQ(inParent, (TRect{0, size.Height - 16, size.Width, 16}));
                // The bar's parent is the form, so the two coordinate systems agree.
                EXPECT_EQ(inForm, inParent);
                continue;
            }
            EXPECT_FALSE(form.FollowsClientSize(*control));
            EXPECT_EQ(inParent, (TRect{desc.Left, desc.Top, desc.Width, desc.Height}));
            const bool inGroup = control->Parent() == form.gbHost;
            // Ties the linked parent to the described one. It also shows that gbHost is the only
            // container with controls in it: one held by another group would fail here.
            EXPECT_EQ(inGroup, desc.Parent != nullptr);
            // A single offset is enough because the group sits directly in the form; deeper
            // nesting would add up one offset for each level.
            EXPECT_EQ(inForm, (TRect{desc.Left + (inGroup ? group.Left : 0),
                                     desc.Top + (inGroup ? group.Top : 0), desc.Width, desc.Height}));
        }
    }
}

// Aligned to the bottom is aligned in the parent's client area, whether the parent is the form or
// a container; a container that follows the form's client area takes its controls along.
TEST(Bounds, ABottomAlignedControlKeepsToItsParentsBottomEdge) {
    // The trailing true aligns a control to the bottom. Its described left, top and width then no
    // longer count, only its height: "groupBar" is described at 4, 4 with width 50, yet lies at 0,
    // 64 with width 120 in its group of 120 x 80.
    const std::vector<TComponentDesc> components{
        {"group", K::GroupBox, nullptr, 10, 20, 120, 80, 0, ""},
        {"groupBar", K::ProgressBar, "group", 4, 4, 50, 16, -1, "", true},
        {"footer", K::GroupBox, nullptr, 0, 150, 200, 50, 1, "", true},
        {"footerEdit", K::Edit, "footer", 8, 10, 60, 21, 0, ""},
        {"footerBar", K::ProgressBar, "footer", 0, 0, 30, 12, -1, "", true},
    };
    const TForm form(kFormDesc, components.data(), components.size());
    // Gives both rectangles of one control, first in its parent, then in the form. The name must
    // be one from the table, as the result of the search is dereferenced unchecked.
    const auto bounds = [&](const char* name, int width, int height) {
        const TControl& control = *form.FindControl(name);
        return std::vector<TRect>{form.BoundsInParent(control, width, height),
                                  form.BoundsInForm(control, width, height)};
    };
    for (const ClientSize size : {ClientSize{200, 200}, ClientSize{500, 300}}) {
        SCOPED_TRACE(std::to_string(size.Width) + " x " + std::to_string(size.Height));
        const int footerTop = size.Height - 50;
        // In the form the group's place is added: 0 + 10 and 64 + 20 give 10, 84. The client size
        // plays no part, so the same numbers hold for both sizes.
        EXPECT_EQ(bounds("groupBar", size.Width, size.Height),
                  (std::vector<TRect>{{0, 64, 120, 16}, {10, 84, 120, 16}}));
        EXPECT_EQ(bounds("footer", size.Width, size.Height),
                  (std::vector<TRect>{{0, footerTop, size.Width, 50}, {0, footerTop, size.Width, 50}}));
        // The edit keeps its place within the footer and moves in the form only because the footer
        // does: its top there is 160 at height 200 and 260 at height 300.
        EXPECT_EQ(bounds("footerEdit", size.Width, size.Height),
                  (std::vector<TRect>{{8, 10, 60, 21}, {8, footerTop + 10, 60, 21}}));
        // Two alignments add up: the bar's top is 50 - 12 = 38 in the footer, and the footer's own
        // top comes on top of that.
        EXPECT_EQ(bounds("footerBar", size.Width, size.Height),
                  (std::vector<TRect>{{0, 38, size.Width, 12}, {0, footerTop + 38, size.Width, 12}}));
    }
    std::vector<std::string> following;
    for (const auto& control : form.Controls())
        if (form.FollowsClientSize(*control)) following.push_back(control->Name());
    // The group itself stays, so the bar in it does not follow the form.
    EXPECT_EQ(following, (std::vector<std::string>{"groupBar", "footer", "footerEdit", "footerBar"}));
}

// The headless backend's record is shared by the whole process. Resetting it on both sides keeps a
// test from seeing what an earlier one left and from leaving anything itself.
class ToolkitRules : public testing::Test {
protected:
    void SetUp() override { headless::Reset(); }
    void TearDown() override { headless::Reset(); }
};

TEST_F(ToolkitRules, TheLoopMayEndOnceToldToEndAndNoHandlerRuns) {
    EXPECT_FALSE(Application->LoopMayEnd());
    // Both start as true, so the checks for false below also fail if a handler was never run.
    bool duringHandler = true, duringNested = true;
    Application->Dispatch([&] {
        Application->Terminate();
        duringHandler = Application->LoopMayEnd();
        Application->Dispatch([&] { duringNested = Application->LoopMayEnd(); });
        // Asked after the nested handler has returned: its end must not count as the end of the
        // outer one, so a single flag for "a handler runs" would not do.
        EXPECT_FALSE(Application->LoopMayEnd()) << "the outer handler still runs";
    });
    EXPECT_FALSE(duringHandler);
    EXPECT_FALSE(duringNested);
    EXPECT_TRUE(Application->LoopMayEnd());
    // A handler that fails has returned all the same.
    Application->Dispatch([] { throw Exception("failed"); });
    // The exception does not leave Dispatch, and the handler must be counted as finished;
    // otherwise the loop could never end after a failure.
    EXPECT_TRUE(Application->LoopMayEnd());
    Application->ClearTerminated();
    EXPECT_FALSE(Application->LoopMayEnd());
}

struct BarCase {
    int Min, Max, Position;
    headless::ShownProgress Shown;
};

TEST_F(ToolkitRules, ABarShowsItsPositionClampedAndAnEmptyRangeAsNothingDone) {
    const std::vector<TComponentDesc> components{{"bar", K::ProgressBar, nullptr, 0, 0, 100, 16, -1, ""}};
    TForm form(kFormDesc, components.data(), components.size());
    // Making the window reports the range for the first time, before a setter is called.
    form.Create();
    EXPECT_EQ(headless::ProgressHistory("bar"), (std::vector<headless::ShownProgress>{{0, 100, 0}}))
        << "the described range, shown when the window is made";
    auto* bar = form.Find<TProgressBar>("bar");
    // A position outside the range moves to its nearer end: -20 in -10..10 is shown as -10. With
    // no room between the ends (7..7) or with them reversed (10..5), the bar shows 0 of 1,
    // whatever the position. The row with 2147483647 reaches the largest 32-bit int, where a sum
    // with one more would overflow.
    const std::vector<BarCase> cases{
        {0, 1000, 500, {0, 1000, 500}},
        {0, 1000, 5000, {0, 1000, 1000}},
        {0, 1000, -5, {0, 1000, 0}},
        {-10, 10, -20, {-10, 10, -10}},
        {0, 2147483647, 2147483647, {0, 2147483647, 2147483647}},
        {0, 0, 0, {0, 1, 0}},
        {0, 0, 18850000, {0, 1, 0}},
        {7, 7, 7, {0, 1, 0}},
        {10, 5, 7, {0, 1, 0}},
    };
    for (const BarCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Min) + ".." + std::to_string(c.Max) + " at " +
                     std::to_string(c.Position));
        bar->SetMin(c.Min);
        bar->SetMax(c.Max);
        bar->SetPosition(c.Position);
        // The setters run one after another and may pass through a reversed range, such as minimum
        // 7 with the maximum still 0. So only the last entry of the history is compared.
        EXPECT_EQ(headless::ProgressHistory("bar").back(), c.Shown);
        EXPECT_EQ(bar->Max(), c.Max);
        EXPECT_EQ(bar->Position(), c.Position) << "the bar keeps the position it was given";
    }
}

}  // namespace
