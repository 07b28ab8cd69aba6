#include "views/HistogramBox.h"
#include "ViewsTestSupport.h"

#include <algorithm>
#include <map>

using namespace views_test;

namespace {
int NonZero(const std::vector<int>& bars)
{
    return (int)std::count_if(bars.begin(), bars.end(), [](int b) { return b != 0; });
}
} // namespace

TEST(ViewsHistogramColumns, SingleMiddleBinFillsOneColumn)
{
    for (int bin : {300, 384, 600}) {
        int counts[766] = {};
        counts[bin] = 5000;
        const std::vector<int> bars = HistogramColumns(counts, 220, 120);
        ASSERT_EQ(bars.size(), 220u);
        EXPECT_EQ(NonZero(bars), 1) << bin;
        EXPECT_EQ(*std::max_element(bars.begin(), bars.end()), 120) << bin;
        // The lit column is where the bin lies along the width.
        const int col = (int)(std::max_element(bars.begin(), bars.end()) - bars.begin());
        EXPECT_NEAR(col, bin * 219 / 765, 1) << bin;
    }
}

TEST(ViewsHistogramColumns, ThreeQuarterPowerOfTheMean)
{
    // Every column has a mean count of 16, one column in the middle 81: 16^0.75 = 8 and
    // 81^0.75 = 27, and a box 27 high shows them unscaled.
    int counts[766];
    std::fill(std::begin(counts), std::end(counts), 16);
    const float f = 219.0f / 765.0f;
    const int middle = (int)(400 * f);
    for (int i = 0; i < 766; ++i)
        if ((int)((float)i * f) == middle)
            counts[i] = 81;
    const std::vector<int> bars = HistogramColumns(counts, 220, 27);
    EXPECT_EQ(bars[middle], 27);
    EXPECT_EQ(bars[50], 8);
    EXPECT_EQ(bars[219], 8); // the last column, closed after the loop
    EXPECT_EQ(std::count(bars.begin(), bars.end(), 27), 1);
}

TEST(ViewsHistogramColumns, BinsSpreadOverAllColumnsInGroupsOfThreeOrFour)
{
    // Light one bin at a time and see which column answers.
    std::map<int, int> binsPerColumn;
    for (int bin = 0; bin < 766; ++bin) {
        int counts[766] = {};
        counts[bin] = 1000;
        const std::vector<int> bars = HistogramColumns(counts, 220, 120);
        ASSERT_EQ(NonZero(bars), 1) << bin;
        const int col = (int)(std::find_if(bars.begin(), bars.end(), [](int b) { return b != 0; }) - bars.begin());
        ++binsPerColumn[col];
    }
    EXPECT_EQ(binsPerColumn.size(), 220u);
    // Only bin 765 itself reaches the last column.
    EXPECT_EQ(binsPerColumn[219], 1);
    for (auto [col, n] : binsPerColumn) {
        if (col < 219) {
            EXPECT_TRUE(n == 3 || n == 4) << "column " << col << " has " << n << " bins";
        }
    }
}

TEST(ViewsHistogramColumns, EdgesAreCutOffAtTheTallestMiddleColumn)
{
    int counts[766] = {};
    counts[0] = 1000000; // black pile-up
    counts[765] = 1000000; // white pile-up
    counts[400] = 300;
    const std::vector<int> bars = HistogramColumns(counts, 220, 120);
    EXPECT_EQ(bars.front(), 120);
    EXPECT_EQ(bars.back(), 120);
    EXPECT_EQ(NonZero(bars), 3);
}

TEST(ViewsHistogramColumns, DegenerateInputs)
{
    int zero[766] = {};
    const std::vector<int> empty = HistogramColumns(zero, 220, 120);
    EXPECT_EQ(NonZero(empty), 0);
    EXPECT_TRUE(HistogramColumns(zero, 0, 120).empty());
    int one[766] = {};
    one[383] = 64;
    // A box one pixel wide puts everything into its only column: mean 64 / 766 truncates to 0.
    const std::vector<int> single = HistogramColumns(one, 1, 50);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0], 0);
    // A small nonzero mean of a finished column shows as 1, never as nothing.
    int sparse[766] = {};
    sparse[200] = 1; // mean 1/3 or 1/4 truncates to 0 but the column is not empty
    sparse[400] = 2000;
    const std::vector<int> bars = HistogramColumns(sparse, 220, 1000);
    EXPECT_EQ(NonZero(bars), 2);
}

class ViewsHistogramBoxTest : public ViewsTest {};

TEST_F(ViewsHistogramBoxTest, ShowsItemOrResultAndClears)
{
    wxFrame* host = Host();
    auto* box = new CHistogramBox(host, wxPoint(5, 5), wxSize(230, 120));
    EXPECT_FALSE(box->valid);
    ASSERT_GT(box->columnCount, 0);
    EXPECT_EQ((int)box->bars.size(), box->columnCount);

    const int i = AddItem(40, 30);
    box->SetHistogram(i);
    EXPECT_TRUE(box->valid);
    EXPECT_EQ(box->bars, HistogramColumns(Set()[i].histogram, box->columnCount, box->boxHeight));

    Set().resultHistogram[500] = 77;
    box->SetHistogram(-1);
    EXPECT_TRUE(box->valid);
    EXPECT_EQ(NonZero(box->bars), 1);

    box->Clear();
    EXPECT_FALSE(box->valid);
    box->SetHistogram(99); // no such item
    EXPECT_FALSE(box->valid);
    box->Update(); // paints without a histogram
}
