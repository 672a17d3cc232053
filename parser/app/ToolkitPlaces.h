// Where the toolkit would make folders and files for Tagsift, which keeps
// no place of its own. Qt looks for its runtime folder when the application
// object is made (and again when a file dialog opens a folder): it makes the
// folder $XDG_RUNTIME_DIR names when that is missing, and when it cannot
// take that one, "runtime-<user>" in the temporary folder, or at the file
// system's root when that names nothing. A file dialog writes Qt's own
// settings ("QtProject.conf") as it goes, into $XDG_CONFIG_HOME or ".config"
// in $HOME, made with its parents: a home that does not exist would be made,
// and without a home the file would go to "/.config".
#pragma once

namespace tagsift::ui {

// Before the application object is made: keeps $XDG_RUNTIME_DIR when it is a
// folder of the user with mode 0700 (as Qt takes it), else unsets it and
// points $TMPDIR at the null device, in which nothing can be made (Tagsift
// keeps nothing in the temporary folder). Keeps the user's configuration
// folder ($XDG_CONFIG_HOME when it is an absolute path to a folder that
// exists or that one level can make, else ".config" in a home that exists,
// other than the root), naming it in $XDG_CONFIG_HOME when that names one
// Qt should not take; without one, points $XDG_CONFIG_HOME at the null
// device too.
void SettleToolkitPlaces();

}  // namespace tagsift::ui
