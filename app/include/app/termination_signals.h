#pragma once

class QWidget;

// SIGINT, SIGTERM and SIGHUP close the window by its normal path, so the
// tone stops and the display mode is restored as with "Закрыть".
void closeOnTerminationSignals(QWidget *window);
