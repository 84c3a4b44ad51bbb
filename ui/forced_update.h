// The update dialog's entry points: the forced update at start-up (the only window of that run) and the
// update the menus start (CDlgUpdate).
#pragma once

class QWidget;

// Runs the update dialog modally with `parent` (null for the forced update); IDOK when the new version
// has been downloaded and its updater started.
int RunUpdateDialog(QWidget *parent);
// The forced update of a start whose "forceUpdate" flag is set: true when it ended with IDOK.
bool RunForcedUpdate();
