/*
 * Exercises the customers repository: creation defaults, name and phone search, due-balance
 * adjustment, and applying server rows. A pulled row is applied only while the local row is clean,
 * and a bad pulled row writes nothing. The tests use the fixture helpers texts and sorted to
 * compare names, and StatementLog to check whether a skipped upsert committed.
 */
#include "app/db/repositories/customers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/errors.h"
#include "tests/db/repositories/fixture.h"
#include "tests/db/repositories/statement_log.h"

namespace customers = app::db::repositories::customers;
using app::db::Rows;
using app::db::Value;
using nlohmann::json;

namespace {

class CustomersTest : public testsupport::RepositoryTest {};

TEST_F(CustomersTest, CreateStoresNoPhoneAsNullAndOwesNothing) {
    // With no phone given, the phone is stored as NULL and the due balance starts at zero.
    std::string id = customers::create_customer("Karim");
    auto row = *customers::get_by_id(id);
    EXPECT_TRUE(row["phone"].is_null());
    EXPECT_EQ(row["due_balance"].as_number(), 0.0);
    EXPECT_EQ(row["dirty"], Value(1));
    // An unknown id yields an empty result rather than throwing.
    EXPECT_FALSE(customers::get_by_id("nobody"));
}

TEST_F(CustomersTest, SearchMatchesNameOrPhoneWithLikeRules) {
    customers::create_customer("Rahim Uddin", "01711-223344");
    customers::create_customer("karim");
    customers::create_customer("রহিম", "0188");
    customers::create_customer("Joy_Das", "100%");

    // "karim" is listed before "Rahim Uddin", which plain byte order would not do, so the ordering
    // ignores ASCII case.
    EXPECT_EQ(texts(customers::list_customers()),
              (std::vector<std::string>{"Joy_Das", "karim", "Rahim Uddin", "রহিম"}));
    struct Case {
        std::string search;
        std::vector<std::string> expected;
    };
    // The search follows SQL LIKE rules. "_" and "%" act as wildcards, so "_" matches every name
    // and "0%4" matches the phone 01711-223344. "RAHIM" shows the matching ignores ASCII case, and
    // the leading space in " karim" is not trimmed, so it finds nothing.
    const std::vector<Case> cases = {
        {"RAHIM", {"Rahim Uddin"}},
        {"im", {"Rahim Uddin", "karim"}},
        {"223", {"Rahim Uddin"}},  // digits find the phone
        {"01", {"Rahim Uddin", "রহিম"}},
        {"y_D", {"Joy_Das"}},
        {"_", {"Joy_Das", "karim", "Rahim Uddin", "রহিম"}},
        {"0%4", {"Rahim Uddin"}},
        {"রহিম", {"রহিম"}},
        {" karim", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sorted(texts(customers::list_customers(c.search))), sorted(c.expected))
            << "search '" << c.search << "'";
    }
}

TEST_F(CustomersTest, AdjustDueBalanceHasNoFloorAndFlagsTheRow) {
    std::string id = customers::create_customer("Karim");
    // The row is marked synced first so the test can show that the adjustment flags it dirty
    // again.
    customers::mark_synced(std::vector<std::string>{id});
    customers::adjust_due_balance(id, 50.25);
    // 50.25 − 80.0 = −29.75. The balance may go below zero.
    customers::adjust_due_balance(id, -80.0);
    auto row = *customers::get_by_id(id);
    EXPECT_EQ(row["due_balance"], Value(-29.75));
    EXPECT_EQ(row["dirty"], Value(1));
}

TEST_F(CustomersTest, PulledRowIsAppliedUnlessTheLocalRowIsDirty) {
    // A null phone in the server row is stored as NULL, and the integer 120 is stored as 120.
    json server{{"id", "s1"}, {"name", "Server name"}, {"phone", nullptr}, {"dueBalance", 120}, {"updatedAt", "t1"}};
    customers::upsert_from_server(server);
    auto row = *customers::get_by_id("s1");
    EXPECT_TRUE(row["phone"].is_null());
    EXPECT_EQ(row["due_balance"], Value(120));
    EXPECT_EQ(row["dirty"], Value(0));

    server["phone"] = "0199";
    server["dueBalance"] = 80.5;
    server.erase("name");
    // A pulled row without a name is rejected with KeyError before anything is applied.
    EXPECT_THROW(customers::upsert_from_server(server), app::KeyError);
    server["name"] = "Renamed";
    customers::upsert_from_server(server);
    row = *customers::get_by_id("s1");
    EXPECT_EQ(row["phone"], Value("0199"));
    EXPECT_EQ(row["due_balance"], Value(80.5));

    // The adjustment makes the row dirty and raises the balance to 81.5. The pulled balance of 0
    // must then be skipped without a COMMIT.
    customers::adjust_due_balance("s1", 1.0);
    server["dueBalance"] = 0;
    testsupport::StatementLog log;
    customers::upsert_from_server(server);
    EXPECT_EQ(log.count_starting("COMMIT"), 0);
    EXPECT_EQ((*customers::get_by_id("s1"))["due_balance"], Value(81.5));
}

TEST_F(CustomersTest, PulledRowWithABadDueBalanceWritesNothing) {
    // An absent dueBalance, a numeric string and a boolean are each rejected, so dueBalance must
    // be present as a JSON number.
    for (const json& due : {json(), json("120.00"), json(false)}) {
        json server{{"id", "s1"}, {"name", "N"}, {"updatedAt", "t1"}};
        if (!due.is_null()) server["dueBalance"] = due;
        EXPECT_ANY_THROW(customers::upsert_from_server(server)) << due.dump();
    }
    EXPECT_FALSE(customers::get_by_id("s1"));
}

}  // namespace
