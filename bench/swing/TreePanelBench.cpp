// Cost of the tree panel on a flat document of N shown rows: painting one viewport scrolled near the bottom
// (each paint walks the rows from the first), finding the element of the last row (as a press does),
// expanding every element (which revalidates after each), also in a scroll area that does not resize its
// widget, and, for comparison, a QTreeView over a QStandardItemModel of the same rows painting the same
// viewport. Runs headless (offscreen platform).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTreeView>
#include <memory>
#include <string>

#include "BenchMain.h"
#include "kavro/swing/TreeObject.h"
#include "kavro/swing/TreePanel.h"
#include "kavro/xml/XMLTree.h"

using kavro::swing::TreeObject;
using kavro::swing::TreePanel;
using kavro::xml::XMLTree;

namespace {

// A root with n - 1 children, each with a TreeObject and two table columns; the root expanded.
XMLTree flatDocument(int n) {
    std::string text = "<root>";
    for (int i = 1; i < n; ++i) {
        text += "<item name=\"Item " + std::to_string(i) + "\" size=\"" + std::to_string(i * 7 % 1000) +
                "\" kind=\"file\" TreeTableSorting=\"kind,size\" TreeTableCellWidths=\"-1,60\"/>";
    }
    text += "</root>";
    XMLTree tree(text);
    for (const auto& element : tree.toVector()) element->setObject(std::make_shared<TreeObject>());
    TreeObject::of(tree.getRoot())->setExpanded(true);
    return tree;
}

constexpr int kViewWidth = 600;
constexpr int kViewHeight = 400;

// A panel showing the document as the widget of the scroll area, shown and laid out.
TreePanel* showInScrollArea(QScrollArea& area, XMLTree& tree) {
    auto* panel = new TreePanel("p");  // owned by the scroll area
    area.setWidget(panel);
    panel->setTree(&tree);
    area.resize(kViewWidth, kViewHeight);
    area.show();
    QApplication::processEvents();
    return panel;
}

void BM_PaintNearBottom(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    XMLTree tree = flatDocument(rows);
    QScrollArea area;
    area.setWidgetResizable(true);
    TreePanel* panel = showInScrollArea(area, tree);
    area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
    QApplication::processEvents();
    // The picture is the viewport: the panel is painted shifted by its view position.
    QImage image(area.viewport()->size(), QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter painter(&image);
        painter.translate(0, panel->y());
        panel->paintComponent(painter);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PaintNearBottom)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_NodeAtLastRow(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    XMLTree tree = flatDocument(rows);
    TreePanel panel("p");
    panel.setTree(&tree);
    for (auto _ : state) benchmark::DoNotOptimize(panel.getNodeAtRow(rows - 1));
}
BENCHMARK(BM_NodeAtLastRow)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_ExpandAll(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    XMLTree tree = flatDocument(rows);
    TreePanel panel("p");
    panel.setTree(&tree);
    bool flag = false;
    for (auto _ : state) {
        panel.expandAllNodes(flag);
        flag = !flag;
        benchmark::DoNotOptimize(panel.getPreferredSize());
    }
}
BENCHMARK(BM_ExpandAll)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same in a scroll area that does not resize its widget, where the panel sizes itself: once per
// toolkit pass, not once per element.
void BM_ExpandAllInDefaultScrollArea(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    XMLTree tree = flatDocument(rows);
    QScrollArea area;
    TreePanel* panel = showInScrollArea(area, tree);
    bool flag = false;
    for (auto _ : state) {
        panel->expandAllNodes(flag);
        flag = !flag;
        QApplication::processEvents();
        benchmark::DoNotOptimize(panel->height());
    }
}
BENCHMARK(BM_ExpandAllInDefaultScrollArea)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_QTreeViewPaintNearBottom(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    QStandardItemModel model;
    auto* root = new QStandardItem("root");  // owned by the model
    model.appendRow(root);
    for (int i = 1; i < rows; ++i) {
        root->appendRow(
            {new QStandardItem(QString("Item %1").arg(i)), new QStandardItem(QString::number(i * 7 % 1000))});
    }
    QTreeView view;
    view.setModel(&model);
    view.setUniformRowHeights(true);
    view.expandAll();
    view.resize(kViewWidth, kViewHeight);
    view.show();
    QApplication::processEvents();
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    QApplication::processEvents();
    QImage image(view.viewport()->size(), QImage::Format_RGB32);
    for (auto _ : state) view.viewport()->render(&image);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QTreeViewPaintNearBottom)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return benchsupport::runBenchmarks<QApplication>(argc, argv);
}
