#pragma once

#include "ComServer.h"
#include "FernolServU.h"
#include "FernolServ_COM.h"

#include "forms/Dialogs.h"

#include <memory>
#include <vector>

// An in-process server: its end rules, its status window as the global ServerForm,
// the quits it posts counted and every box it asks answered with `Answer` and
// recorded.
struct ServerFixture {
    explicit ServerFixture(StartMode mode)
        : Server(mode)
        , Dialogs([this](const forms::MessageRequest& request) {
            Asked.push_back(request);
            return Answer;
        })
    {
        Server.SetQuitHandler([this] { ++Quits; });
        Form = std::make_unique<TServerForm>(Server);
        ServerForm = Form.get();
    }
    ~ServerFixture()
    {
        ServerForm = nullptr;
        Form.reset();
    }

    ole::ComPtr<IFernolCalc> NewCalc() { return ole::MakeComObject<TFernolCalc, IFernolCalc>(Server); }

    ComServer Server;
    int Quits = 0;
    forms::MsgAnswer Answer = forms::MsgAnswer::No;
    std::vector<forms::MessageRequest> Asked;
    forms::ScopedDialogHandler Dialogs;
    std::unique_ptr<TServerForm> Form;
};
