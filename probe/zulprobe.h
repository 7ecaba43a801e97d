// The probe zulprobe: times echo requests to an agent and reports its revision.
#pragma once

int zulMain(int argc, char** argv);
