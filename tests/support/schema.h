// Validates the body element of a SOAP reply (the response or the Fault)
// against the ONVIF schema set that gen/schemas.py lays out in the build
// folder. The set is compiled once per process, on first use. A rejection
// passes only when every one of its errors matches an allow-list line.
#pragma once

#include <gtest/gtest.h>

#include <string>

// soap_reply is a whole HTTP reply (the XML follows the header) or the XML
// alone. True when its SOAP 1.2 Body's first element is valid or all of its
// errors are allowed; otherwise false with the reasons in *error.
bool ValidateBody(const std::string &soap_reply, std::string *error);

// EXPECT_TRUE(SchemaValid(reply)) reports the validator's reasons.
::testing::AssertionResult SchemaValid(const std::string &soap_reply);
