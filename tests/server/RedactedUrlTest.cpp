// Database URLs as the log shows them: never with the password.
#include <gtest/gtest.h>

#include "server/storage/Storage.h"

namespace age::server {
namespace {

TEST(RedactedUrl, ThePasswordIsHiddenWhateverItHolds) {
    EXPECT_EQ(redactedUrl("postgresql://u:s3c@retB@host/db"), "postgresql://u:***@host/db");
    EXPECT_EQ(redactedUrl("postgresql://u:a@b:c@host:5432/db?sslmode=require"),
              "postgresql://u:***@host:5432/db?sslmode=require");
    EXPECT_EQ(redactedUrl("postgresql://u:secret@host"), "postgresql://u:***@host");
    EXPECT_EQ(redactedUrl("postgresql://u@host/db?password=x@y&sslmode=require"),
              "postgresql://u@host/db?password=***&sslmode=require");
    EXPECT_EQ(redactedUrl("postgresql://host:5432/db"), "postgresql://host:5432/db");
    EXPECT_EQ(redactedUrl("sqlite:/var/lib/age/a@b.db"), "sqlite:/var/lib/age/a@b.db");
}

}  // namespace
}  // namespace age::server
