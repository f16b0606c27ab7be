// The tab order of a form, from the tab orders its description gives among siblings.
#include "toolkit/qt/tab_order.h"

#include <algorithm>
#include <cstring>

namespace {

// Walks a form's controls depth first, gathers the widgets that accept Tab, then links neighbours
// in that list. TabChain starts at the null parent, which stands for the form itself, and
// AppendChildren goes down by control name, so two null parents match while a null and a name do
// not.
bool SameParent(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return std::strcmp(a, b) == 0;
}

void AppendChildren(const TForm& form, const char* parent, const std::map<std::string, QWidget*>& widgets,
                    std::vector<QWidget*>& chain) {
    std::vector<const TControl*> children;
    for (const auto& control : form.Controls())
        if (SameParent(control->Desc().Parent, parent) && control->Desc().TabOrder >= 0)
            children.push_back(control.get());
    std::stable_sort(children.begin(), children.end(), [](const TControl* a, const TControl* b) {
        return a->Desc().TabOrder < b->Desc().TabOrder;
    });
    for (const TControl* child : children) {
        const auto found = widgets.find(child->Name());
        // A control without a widget is passed over together with everything inside it.
        if (found == widgets.end()) continue;
        QWidget* widget = found->second;
        if ((widget->focusPolicy() & Qt::TabFocus) != 0) chain.push_back(widget);
        AppendChildren(form, child->Name().c_str(), widgets, chain);
    }
}

}  // namespace

namespace qttaborder {

std::vector<QWidget*> TabChain(const TForm& form, const std::map<std::string, QWidget*>& widgets) {
    std::vector<QWidget*> chain;
    AppendChildren(form, nullptr, widgets, chain);
    return chain;
}

void ApplyTabChain(const std::vector<QWidget*>& chain) {
    // Starting at 1 leaves an empty or one-widget chain alone. Pairs are linked front to back, as
    // Qt requires for a chain.
    for (size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

}  // namespace qttaborder
