#pragma once

// The properties command ("등록정보") of the lower panes: the dialog that fits what is
// selected.

namespace tessra {

class TMainForm;
struct Forms;

// For the tree's current node.
void TreeAbout(TMainForm& main, Forms& forms);
// For the first selected row of the disk list; nothing without a selection.
void ListAbout(TMainForm& main, Forms& forms);

}  // namespace tessra
