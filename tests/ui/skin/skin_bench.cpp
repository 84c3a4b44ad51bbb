// Creating and painting a skinned dialog of ten controls, offscreen.
#include <QApplication>

#include <benchmark/benchmark.h>

#include "platform/window/platform.h"
#include "ui/skin/zbutton.h"
#include "ui/skin/zcombo.h"
#include "ui/skin/zdialog.h"
#include "ui/skin/zedit.h"
#include "ui/skin/zlabel.h"

namespace {

// The controls are value members, so building and destroying them is part of the dialog's cost.
// They are destroyed before the dialog's base, and so have left their parent by the time it
// deletes its remaining children.
class TenControls : public ZDialog
{
  public:
    TenControls() : ZDialog(nullptr, 280, 200) {}
    ZButton m_btnClose, ok, cancel, b1, b2;
    ZCheck check;
    ZLabel l1, l2;
    ZEdit edit;
    ZCombo combo;
    bool OnInitDialog() override
    {
        ZDialog::OnInitDialog();
        setWindowTitle(QString::fromUtf8("帕洛网络电话"));
        CreateCloseButton(m_btnClose, 10000);
        int x = 10;
        for (ZButton *b : {&ok, &cancel, &b1, &b2}) {
            b->Create(QString::fromUtf8("确定"), QRect(x, 180, 1, 1), this, 10001);
            b->SetImage(159);
            x += 64;
        }
        check.Create(QString::fromUtf8("记住选择"), QRect(10, 150, 1, 1), this, 10005);
        check.SetImage(194);
        l1.Create(QString::fromUtf8("帐号"), QRect(10, 40, 50, 16), this, 10006);
        l2.Create(QString::fromUtf8("密码"), QRect(10, 70, 50, 16), this, 10007);
        edit.Create(QRect(70, 66, 180, 25), this, 10008);
        combo.Create(QRect(70, 36, 180, 25), this, 10009);
        return true;
    }
};

void BM_CreateAndPaintTenControlDialog(benchmark::State &state)
{
    {
        // One dialog is made and painted untimed, so that work done only once per process is not
        // charged to the first iteration.
        TenControls warm;
        warm.Create();
        warm.grab();
    }
    for (auto _ : state) {
        // d lives inside the loop, so its destruction is timed along with creation and painting.
        TenControls d;
        d.Create();
        benchmark::DoNotOptimize(d.grab());
    }
}
BENCHMARK(BM_CreateAndPaintTenControlDialog)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Must come before QApplication, which reads the variable when it is built. A platform the
    // user has set is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    PrepareWindowPlatform();
    QApplication app(argc, argv);
    InitWindowLayer();
    // QApplication has already removed the arguments it knows from argv; the benchmark library
    // parses the rest.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
