// Placeholder: shared helpers for the tests.
#pragma once
