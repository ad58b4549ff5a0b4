// Names for the cases of a parameterised test: the case's `what` text with
// its spaces turned into underscores, which is all gtest allows.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace tav::test {

struct NameFromWhat {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        std::string name = info.param.what;
        for (char& c : name) {
            if (c == ' ')
                c = '_';
        }
        return name;
    }
};

}  // namespace tav::test
