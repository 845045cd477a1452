// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QWidget;

// SIGINT, SIGTERM and SIGHUP close the window by its normal path, so the
// tone stops and the display mode is restored as with "Закрыть"; an open
// modal box is dismissed first. A signal that is ignored when this is
// called (as nohup does with SIGHUP) stays ignored.
void closeOnTerminationSignals(QWidget *window);
