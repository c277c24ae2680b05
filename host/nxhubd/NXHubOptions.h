#pragma once
// nxhubd's options and their help (nxhubd --help), and how a usage error is
// said.
#include <getopt.h>

#include <string>
#include <vector>

// The options' ids as getopt_long gives them back.
enum NXHubOptionId : int { kOptHelp = 'h', kOptConfig = 256, kOptInit, kOptCheck, kOptStoreSecret, kOptVersion };

// The options' table for getopt_long, ended by its null row.
std::vector<option> NXHubGetoptTable();

// The text of nxhubd --help: the usage lines, each option with its help, the
// exit codes.
std::string NXHubUsageText();

// A usage error: one line and where the help is; gives the exit code.
int NXHubUsage(const std::string& complaint);
