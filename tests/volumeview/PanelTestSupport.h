#pragma once

// The volume panel over a preset panel and a scene, with a study of CT series written through
// DCMTK that it loads as the user's selections would.

#include "tests/support/VolumeTestModels.h"

#include "foundation/CacheManager.h"
#include "presets/RenderConfigManager.h"
#include "presets/RenderConfigSelectPanel.h"
#include "scene/Scene.h"
#include "series/Study.h"
#include "volumeview/MPRRenderView.h"
#include "volumeview/MPRView.h"
#include "volumeview/Volume3DView.h"
#include "volumeview/VolumeModel.h"
#include "volumeview/panel/VoxelRenderPanel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace zxtest {

inline const QString uidA = QStringLiteral("1.2.826.0.1.3680043.2.1125.9.1");
inline const QString uidB = QStringLiteral("1.2.826.0.1.3680043.2.1125.9.2");
inline const QString uidC = QStringLiteral("1.2.826.0.1.3680043.2.1125.9.3");

// A study of CT series written through DCMTK, read and sorted, waiting to be loaded.
struct TestStudy {
    TempDir dir;
    QSharedPointer<Study> study = QSharedPointer<Study>::create(QStringLiteral("1.2.826.0.1.3680043.2.1125.9"), nullptr);
    QStringList files;

    // 24 x 24 x 12 voxels whose stored value is 100 x (slice + 1) + offset, or the given
    // function's value at (x, y, slice).
    bool add(const QString &uid, int offset, const std::function<int(int, int, int)> &value = {})
    {
        if (!ensureVolumeCache())
            return false;
        TestSeries series(uid);
        series.study = study;
        series.series = Study::findOrCreateSeries(study, uid);
        VolumeSeriesPlan plan;
        plan.seriesUid = uid;
        plan.columns = 24;
        plan.rows = 24;
        for (int i = 0; i < 12; ++i)
            plan.positions << -1.0 * i;
        plan.value = value ? value : [offset](int, int, int slice) { return 100 * (slice + 1) + offset; };
        for (int i = 0; i < plan.positions.size(); ++i) {
            const QString path = dir.filePath(QStringLiteral("%1-%2.dcm").arg(uid).arg(i));
            if (!writeVolumeSlice(path, plan, i) || !series.addFile(path))
                return false;
            files << path;
        }
        return series.readAll();
    }
};

class PanelFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        RenderConfigManager::setSavingEnabled(false);
        ASSERT_TRUE(RenderConfigManager::create());
        configPanelOwner = std::make_unique<RenderConfigSelectPanel>();
        scene = std::make_unique<Scene>();
        panel = std::make_unique<VoxelRenderPanel>(scene.get(), &configPanel());
        panel->setProjectLoaded(true);
        for (int i = 0; i < 3; ++i)
            panel->mprView(i)->resize(160, 160);
        panel->view3D()->resize(160, 160);
    }

    void TearDown() override
    {
        panel.reset();
        scene.reset();
        configPanelOwner.reset();
        RenderConfigManager::destroy();
        // Every test writes its series under the same UIDs with pixels of its own: a volume
        // cached by an earlier test must not stand in for the next one's.
        if (CacheManager *cache = CacheManager::instance())
            cache->evictUnused();
    }

    bool waitLoaded(QSignalSpy &spy, int count)
    {
        for (int i = 0; i < 600 && spy.count() < count; ++i)
            spy.wait(100);
        return spy.count() >= count;
    }

    // Makes the series of the test study current and waits until its volume has loaded.
    bool showSeries(const QString &uid)
    {
        QSignalSpy loaded(panel.get(), &VoxelRenderPanel::volumeLoaded);
        panel->setCurrentSeries(data.study, uid);
        return waitLoaded(loaded, 1);
    }

    VolumeModel *planeModel(int view, int layer = 0) const
    {
        return panel->mprView(view)->mprRenderView()->volumeModel(layer);
    }

    RenderConfigSelectPanel &configPanel() { return *configPanelOwner; }

    std::unique_ptr<RenderConfigSelectPanel> configPanelOwner;
    std::unique_ptr<Scene> scene;
    std::unique_ptr<VoxelRenderPanel> panel;
    TestStudy data;
};

} // namespace zxtest
