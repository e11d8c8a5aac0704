// Placeholder: the host library.
#pragma once
