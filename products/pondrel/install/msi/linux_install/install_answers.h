#pragma once
// The answers to "may required packages be installed with YUM / APT?",
// kept for the whole run: -1 not asked yet, 0 declined, 1 accepted.

int& YumInstallAnswer();
int& AptInstallAnswer();
