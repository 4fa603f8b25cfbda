#pragma once
// For test programs only: the shipped program asks each question at most
// once per run and never forgets the answer.

// Forgets the remembered YUM and APT answers (back to "not asked yet").
void ForgetInstallAnswers();

// Puts answers in place as if the user had given them (-1 not asked yet,
// 0 "Skip", 1 "Continue").
void RememberInstallAnswers(int yum, int apt);
