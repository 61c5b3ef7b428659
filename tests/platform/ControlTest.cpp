#include "platform/components/Form.h"
#include "platform/components/Panels.h"

#include <gtest/gtest.h>

#include <memory>

namespace vantor {
namespace {

// Parents and owners are separate trees: a control owned by the form may sit
// in a panel that is freed before it, and freeing either order must leave no
// dangling parent behind (the sanitizer build checks the accesses).
TEST(Control, ParentsFreedBeforeTheirControls) {
    auto form = std::make_unique<TForm>();
    auto& outer = Own<TPanel>(*form);
    auto& inner = Own<TPanel>(outer); // owned and placed by the outer panel
    auto& stray = Own<TPanel>(*form); // owned by the form, placed in the inner
    auto& later = Own<TPanel>(*form); // placed in the stray one, freed first
    inner.SetParent(&outer);
    stray.SetParent(&inner);
    later.SetParent(&stray);
    EXPECT_EQ(outer.Controls(), std::vector<TControl*>{&inner});
    EXPECT_EQ(inner.Controls(), std::vector<TControl*>{&stray});

    stray.SetFocus();
    EXPECT_TRUE(stray.Focused());
    FreeComponent(later); // a component freed by hand leaves its parent too
    EXPECT_TRUE(stray.Controls().empty());

    FreeComponent(outer); // frees the inner panel; the stray one stays, unplaced
    EXPECT_EQ(stray.Parent(), nullptr);
    EXPECT_EQ(stray.ParentForm(), form.get()); // still found through its owner
    stray.SetParent(nullptr);
    form.reset();
}

} // namespace
} // namespace vantor
