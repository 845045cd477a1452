/*
 * Holds the program-wide experiment, channel settings and tone thread objects.
 */
#include "bench/experiment_state.h"

ExperimentState Experiment;
ChannelSettings Channel1;
ChannelSettings Channel2;
WorkerPtr<WorkerThread> ToneThread;
