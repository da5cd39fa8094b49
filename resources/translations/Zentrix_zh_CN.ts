<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>main</name>
    <message>
        <source>Critical error</source>
        <translation>严重错误</translation>
    </message>
    <message>
        <source>OpenGL initialization was ended with error.</source>
        <translation>OpenGL 初始化失败。</translation>
    </message>
    <message>
        <source>Shaders initialization was ended with error:
%1</source>
        <translation>着色器初始化失败：
%1</translation>
    </message>
    <message>
        <source>Unknown error.</source>
        <translation>未知错误。</translation>
    </message>
    <message>
        <source>Cashe manager initialization failure.</source>
        <translation>缓存管理器初始化失败。</translation>
    </message>
    <message>
        <source>DICOM object initialization failure.</source>
        <translation>DICOM 对象初始化失败。</translation>
    </message>
    <message>
        <source>Render config manager initialization failure.</source>
        <translation>渲染配置管理器初始化失败。</translation>
    </message>
    <message>
        <source>Volume model initialization failure.</source>
        <translation>体数据模型初始化失败。</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Kelvora</source>
        <translation>Kelvora</translation>
    </message>
    <message>
        <source>3D view</source>
        <translation>三维视图</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>打开</translation>
    </message>
    <message>
        <source>Save as</source>
        <translation>另存为</translation>
    </message>
    <message>
        <source>List</source>
        <translation>列表</translation>
    </message>
    <message>
        <source>Clipbox</source>
        <translation>裁剪框</translation>
    </message>
    <message>
        <source>View</source>
        <translation>视图</translation>
    </message>
    <message>
        <source>Front view</source>
        <translation>前视图</translation>
    </message>
    <message>
        <source>Right view</source>
        <translation>右视图</translation>
    </message>
    <message>
        <source>Top view</source>
        <translation>顶视图</translation>
    </message>
    <message>
        <source>Ruler</source>
        <translation>标尺</translation>
    </message>
    <message>
        <source>Tape</source>
        <translation>卷尺</translation>
    </message>
    <message>
        <source>Scalpel</source>
        <translation>手术刀</translation>
    </message>
    <message>
        <source>Recording</source>
        <translation>录制</translation>
    </message>
    <message>
        <source>Markers</source>
        <translation>标记</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>撤销</translation>
    </message>
    <message>
        <source>Redo</source>
        <translation>重做</translation>
    </message>
    <message>
        <source>Report</source>
        <translation>报告</translation>
    </message>
    <message>
        <source>Select point</source>
        <translation>选择点</translation>
    </message>
    <message>
        <source>Series</source>
        <translation>序列</translation>
    </message>
    <message>
        <source>VR</source>
        <translation>VR</translation>
    </message>
    <message>
        <source>WL</source>
        <translation>窗宽窗位</translation>
    </message>
    <message>
        <source>Cut</source>
        <translation>切割</translation>
    </message>
    <message>
        <source>Cut vessel</source>
        <translation>切割血管</translation>
    </message>
    <message>
        <source>Rotate</source>
        <translation>旋转</translation>
    </message>
    <message>
        <source>Zoom</source>
        <translation>缩放</translation>
    </message>
    <message>
        <source>Pan</source>
        <translation>平移</translation>
    </message>
    <message>
        <source>Recommended</source>
        <translation>推荐</translation>
    </message>
    <message>
        <source>Bones</source>
        <translation>骨骼</translation>
    </message>
    <message>
        <source>Lungs</source>
        <translation>肺</translation>
    </message>
    <message>
        <source>Brain</source>
        <translation>脑</translation>
    </message>
    <message>
        <source>Chest</source>
        <translation>胸部</translation>
    </message>
    <message>
        <source>Headneck</source>
        <translation>头颈</translation>
    </message>
    <message>
        <source>Kelvora project file (*.drc)</source>
        <translation>Kelvora 项目文件 (*.drc)</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>Unable to open file '%1' for reading</source>
        <translation>无法打开文件“%1”进行读取</translation>
    </message>
    <message>
        <source>Invalid project file: %1</source>
        <translation>无效的项目文件：%1</translation>
    </message>
    <message>
        <source>Project</source>
        <translation>项目</translation>
    </message>
    <message>
        <source>Can't overwrite current opened project.                                                    
Please choose another file</source>
        <translation>无法覆盖当前打开的项目。
请选择其他文件</translation>
    </message>
    <message>
        <source>Unexpected file container device type</source>
        <translation>意外的文件容器设备类型</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>The project was opened without these files:</source>
        <translation>项目已打开，但缺少以下文件：</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1：%2</translation>
    </message>
    <message numerus="yes">
        <source>... and %n more file(s)</source>
        <translation>
            <numerusform>……以及另外 %n 个文件</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>ModelsPanel</name>
    <message>
        <source>Remove</source>
        <translation>删除</translation>
    </message>
</context>
<context>
    <name>MeshesModel</name>
    <message>
        <source>%1 ml</source>
        <translation>%1 毫升</translation>
    </message>
    <message>
        <source>Volume</source>
        <translation>体积</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>颜色</translation>
    </message>
</context>
<context>
    <name>MeshHeaderView</name>
    <message>
        <source>Name</source>
        <translation>名称</translation>
    </message>
</context>
<context>
    <name>Opacity</name>
    <message>
        <source>Opacity %1%</source>
        <translation>不透明度 %1%</translation>
    </message>
</context>
<context>
    <name>Render</name>
    <message>
        <source>Background:</source>
        <translation>背景：</translation>
    </message>
    <message>
        <source>Autorotation: off</source>
        <translation>自动旋转：关</translation>
    </message>
    <message>
        <source>Autorotation: %1</source>
        <translation>自动旋转：%1</translation>
    </message>
    <message>
        <source>on</source>
        <translation>开</translation>
    </message>
    <message>
        <source>off</source>
        <translation>关</translation>
    </message>
</context>
<context>
    <name>Record</name>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>Can't start a videorecording.</source>
        <translation>无法开始录像。</translation>
    </message>
</context>
<context>
    <name>RecordSettings</name>
    <message>
        <source>Path to files</source>
        <translation>文件路径</translation>
    </message>
    <message>
        <source>...</source>
        <translation>...</translation>
    </message>
    <message>
        <source>FPS</source>
        <translation>帧率</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>AVI (*.avi)</source>
        <translation>AVI (*.avi)</translation>
    </message>
    <message>
        <source>MP4 (*.mp4)</source>
        <translation>MP4 (*.mp4)</translation>
    </message>
</context>
<context>
    <name>ProjectThread</name>
    <message>
        <source>Invalid project file: %1</source>
        <translation>无效的项目文件：%1</translation>
    </message>
    <message>
        <source>Unable to open file '%1' for reading</source>
        <translation>无法打开文件“%1”进行读取</translation>
    </message>
    <message>
        <source>The mesh file cannot be opened.</source>
        <translation>无法打开网格文件。</translation>
    </message>
    <message>
        <source>The structure "%1" could not be read. %2</source>
        <translation>无法读取结构“%1”。%2</translation>
    </message>
    <message>
        <source>The DICOM file does not exist.</source>
        <translation>DICOM 文件不存在。</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>%1 cm</source>
        <translation>%1 厘米</translation>
    </message>
    <message>
        <source>Remove point</source>
        <translation>删除点</translation>
    </message>
    <message>
        <source>Remove polygonal</source>
        <translation>删除折线</translation>
    </message>
    <message>
        <source>Remove linear</source>
        <translation>删除直线</translation>
    </message>
    <message>
        <source>Polygonal ruler: new</source>
        <translation>折线测量：新建</translation>
    </message>
    <message>
        <source>Linear ruler: new</source>
        <translation>直线测量：新建</translation>
    </message>
    <message>
        <source>Marker #%1</source>
        <translation>标记 #%1</translation>
    </message>
    <message>
        <source>Marker</source>
        <translation>标记</translation>
    </message>
    <message>
        <source>Text:</source>
        <translation>文本：</translation>
    </message>
    <message>
        <source>Edit marker</source>
        <translation>编辑标记</translation>
    </message>
    <message>
        <source>Remove marker</source>
        <translation>删除标记</translation>
    </message>
    <message>
        <source>Remove all markers</source>
        <translation>删除全部标记</translation>
    </message>
    <message>
        <source>Markers: new</source>
        <translation>标记：新建</translation>
    </message>
    <message>
        <source>Scalpel: execute</source>
        <translation>手术刀：执行</translation>
    </message>
    <message>
        <source>Scalpel: set radius</source>
        <translation>手术刀：设置半径</translation>
    </message>
    <message>
        <source>Radius:</source>
        <translation>半径：</translation>
    </message>
    <message>
        <source>Set radius</source>
        <translation>设置半径</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Cutting by scalpel caused error. Problem model: &apos;%1&apos;.</source>
        <translation>手术刀切割出错。问题模型：&apos;%1&apos;。</translation>
    </message>
    <message>
        <source> (%1)</source>
        <translation> (%1)</translation>
    </message>
    <message>
        <source>%1: %2% (%3 ml)</source>
        <translation>%1：%2%（%3 毫升）</translation>
    </message>
    <message>
        <source>Cutting result:</source>
        <translation>切割结果：</translation>
    </message>
</context>
</TS>
