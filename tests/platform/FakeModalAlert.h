#pragma once

#include "platform/ModalAlert.h"

#include <functional>
#include <utility>
#include <vector>

/** Records every alert the code under test shows; the test answers the open one. */
class FakeModalAlert final : public platform::ModalAlert
{
public:
    bool canBeShown() const override { return hasDisplay; }

    void show (Content content, AnswerCallback onAnswer) override
    {
        shown.push_back (std::move (content));
        pendingAnswer = std::move (onAnswer);

        if (onShow)
            onShow();
    }

    bool isShowing() const { return pendingAnswer != nullptr; }

    /** Answers the open alert as the user would; false when none is open. */
    bool answer (Answer answer)
    {
        if (pendingAnswer == nullptr)
            return false;

        auto callback = std::move (pendingAnswer);
        pendingAnswer = nullptr;
        callback (answer);
        return true;
    }

    std::vector<Content> shown;

    /** False to play a system without a display. */
    bool hasDisplay = true;

    /** Called after each alert was shown, for tests that put alerts in order with other events. */
    std::function<void()> onShow;

private:
    AnswerCallback pendingAnswer;
};
