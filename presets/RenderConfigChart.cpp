/*
 * Reads one chart in a single forward pass over the XML stream and leaves the reader on the
 * chart's end tag.
 */
#include "presets/RenderConfigChart.h"

#include <QXmlStreamReader>

bool RenderConfigChart::read(QXmlStreamReader &reader)
{
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.isStartElement()) {
            const QXmlStreamAttributes attributes = reader.attributes();
            const auto number = [&attributes](const char *attribute) {
                return presetNumber(attributes.value(QLatin1String(attribute)).toString());
            };
            if (reader.name() == QLatin1String("chart")) {
                name = attributes.value(QLatin1String("name")).toString();
            } else if (reader.name() == QLatin1String("color")) {
                ChartPoint point;
                point.density = number("density");
                point.opacity = number("opacity");
                point.r = number("r");
                point.g = number("g");
                point.b = number("b");
                point.ambient = number("ambient");
                point.diffuse = number("diffuse");
                point.specular = number("specular");
                // Points keep the file's order and are added to those the chart already holds.
                points.append(point);
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("chart")) {
            // Stops before readNext, because RenderConfig::read advances the reader itself and
            // would otherwise skip the token after the chart.
            break;
        }
        reader.readNext();
    }
    return true;
}
