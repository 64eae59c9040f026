#pragma once

#include <string>

struct TestUser {
  std::string name;
  std::string password;
};

// A throwaway local account (bash shell, home with .hushlogin) that the test
// servers accept by password. Created on first use; its password is renewed
// whenever a test process starts while no other test process is using it.
// Needs root.
const TestUser& test_user();

// 20 random letters and digits from /dev/urandom.
std::string random_password();
