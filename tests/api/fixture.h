#pragma once
// A fresh data directory and a fresh stand-in web application for every test, the program
// pointed at it with the token "test-token".
#include <gtest/gtest.h>

#include <string>

#include "app/api/client.h"
#include "tests/db/repositories/fixture.h"
#include "tests/support/sync_server.h"

namespace testsupport {

class ApiTest : public RepositoryTest {
protected:
    void SetUp() override {
        RepositoryTest::SetUp();
        server.require_token("test-token");
        server.connect_program("test-token");
    }

    SyncServer server;
};

}  // namespace testsupport
