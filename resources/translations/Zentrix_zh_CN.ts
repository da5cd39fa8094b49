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
    <message>
        <source>Critical</source>
        <translation>严重</translation>
    </message>
    <message>
        <source>Unhandled exeption has occured. Dump saved to file: %1</source>
        <translation>发生了未处理的异常。转储已保存到文件：%1</translation>
    </message>
    <message>
        <source>Unhandled exeption has occured. Dump has not been saved due to error (see log for details).</source>
        <translation>发生了未处理的异常。由于错误，转储未能保存（详见日志）。</translation>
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
        <source>The project was opened, but these of its files could not be used:</source>
        <translation>项目已打开，但其中以下文件无法使用：</translation>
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
    <message>
        <source>Export to PDF</source>
        <translation>导出为 PDF</translation>
    </message>
    <message>
        <source>Unable to open file '%1' for writing</source>
        <translation>无法打开文件“%1”进行写入</translation>
    </message>
    <message>
        <source>3D visualisation</source>
        <translation>三维可视化</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>名称</translation>
    </message>
    <message>
        <source>Volume</source>
        <translation>体积</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>颜色</translation>
    </message>
    <message>
        <source>%1 ml</source>
        <translation>%1 毫升</translation>
    </message>
</context>
<context>
    <name>MeshReaders</name>
    <message>
        <source>The mesh file ends before its element "%1" is complete.</source>
        <translation>网格文件在其元素“%1”完整之前就结束了。</translation>
    </message>
    <message>
        <source>The mesh file has a list of no valid length in its element "%1".</source>
        <translation>网格文件的元素“%1”中有一个长度无效的列表。</translation>
    </message>
    <message>
        <source>The mesh file has a face corner that is not a whole number from 0.</source>
        <translation>网格文件中有一个面角点不是从 0 起的整数。</translation>
    </message>
    <message>
        <source>The mesh file has face corner %1 beyond its %2 vertices.</source>
        <translation>网格文件中的面角点 %1 超出了其 %2 个顶点。</translation>
    </message>
    <message>
        <source>No mesh file to read.</source>
        <translation>没有可读取的网格文件。</translation>
    </message>
    <message>
        <source>The mesh file has a header line that is too long.</source>
        <translation>网格文件的文件头中有一行过长。</translation>
    </message>
    <message>
        <source>The file is not a PLY mesh.</source>
        <translation>该文件不是 PLY 网格。</translation>
    </message>
    <message>
        <source>The PLY format "%1" is not read: only binary little-endian PLY files are read.</source>
        <translation>不读取 PLY 格式“%1”：只读取二进制小端序的 PLY 文件。</translation>
    </message>
    <message>
        <source>The mesh file has an element without a name.</source>
        <translation>网格文件中有一个没有名称的元素。</translation>
    </message>
    <message>
        <source>The mesh file has the element "%1" twice.</source>
        <translation>网格文件中元素“%1”出现了两次。</translation>
    </message>
    <message>
        <source>The mesh file has an invalid count for its element "%1".</source>
        <translation>网格文件中元素“%1”的数量无效。</translation>
    </message>
    <message>
        <source>The mesh file has an incomplete property in its element "%1".</source>
        <translation>网格文件的元素“%1”中有一个不完整的属性。</translation>
    </message>
    <message>
        <source>The mesh file has a property of unknown type "%1".</source>
        <translation>网格文件中有一个未知类型“%1”的属性。</translation>
    </message>
    <message>
        <source>The mesh file is empty.</source>
        <translation>网格文件为空。</translation>
    </message>
    <message>
        <source>The mesh file ends inside its header.</source>
        <translation>网格文件在其文件头中就结束了。</translation>
    </message>
    <message>
        <source>The mesh file names no format.</source>
        <translation>网格文件未指明格式。</translation>
    </message>
    <message>
        <source>The mesh file's faces have no list of corners.</source>
        <translation>网格文件的面没有角点列表。</translation>
    </message>
    <message>
        <source>The mesh file's vertices have no "%1".</source>
        <translation>网格文件的顶点没有“%1”。</translation>
    </message>
    <message>
        <source>The mesh file is too large to be loaded.</source>
        <translation>网格文件太大，无法加载。</translation>
    </message>
    <message>
        <source>The mesh file has the face corner "%1", which names no vertex.</source>
        <translation>网格文件中的面角点“%1”不指向任何顶点。</translation>
    </message>
    <message>
        <source>The mesh file has the face corner 0; vertices are counted from 1.</source>
        <translation>网格文件中有面角点 0；顶点从 1 开始计数。</translation>
    </message>
    <message>
        <source>The mesh file has the face corner %1 before its first vertex.</source>
        <translation>网格文件中的面角点 %1 位于其第一个顶点之前。</translation>
    </message>
    <message>
        <source>The mesh file has a line that is too long.</source>
        <translation>网格文件中有一行过长。</translation>
    </message>
    <message>
        <source>The mesh file has a vertex with fewer than three coordinates.</source>
        <translation>网格文件中有一个顶点的坐标少于三个。</translation>
    </message>
    <message>
        <source>The mesh file has a face of fewer than three corners.</source>
        <translation>网格文件中有一个面的角点少于三个。</translation>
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
        <source>Not read</source>
        <translation>无法读取</translation>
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
    <message>
        <source>The mesh file of the structure "%1" is damaged: %2</source>
        <translation>结构“%1”的网格文件已损坏：%2</translation>
    </message>
    <message>
        <source>The DICOM file does not exist: no image of the series "%1" is left, so the series is not listed.</source>
        <translation>DICOM 文件不存在：序列“%1”已没有任何图像，因此不列出该序列。</translation>
    </message>
    <message>
        <source>The DICOM file does not exist: the series "%1" is shown without this image.</source>
        <translation>DICOM 文件不存在：序列“%1”显示时缺少这幅图像。</translation>
    </message>
    <message>
        <source>The DICOM file does not exist: the series "%1" is shown without its image %2.</source>
        <translation>DICOM 文件不存在：序列“%1”显示时缺少其第 %2 幅图像。</translation>
    </message>
    <message>
        <source>Parent project directory does not exists</source>
        <translation>项目的上级目录不存在</translation>
    </message>
    <message>
        <source>Unable to create project file: %1</source>
        <translation>无法创建项目文件：%1</translation>
    </message>
    <message>
        <source>Unable to write into project file: %1</source>
        <translation>无法写入项目文件：%1</translation>
    </message>
    <message>
        <source>Project already exists</source>
        <translation>项目已存在</translation>
    </message>
    <message>
        <source>Unable to create a directory for the project</source>
        <translation>无法为项目创建目录</translation>
    </message>
    <message>
        <source>Failed to save segmentation project</source>
        <translation>保存分割项目失败</translation>
    </message>
    <message>
        <source>Unable to write the project files: %1</source>
        <translation>无法写入项目文件：%1</translation>
    </message>
    <message>
        <source>Unable to copy the DICOM files into the project</source>
        <translation>无法将 DICOM 文件复制到项目中</translation>
    </message>
    <message>
        <source>Unable to create the folder %1 in the project</source>
        <translation>无法在项目中创建文件夹 %1</translation>
    </message>
    <message>
        <source>Unable to create the folder %1</source>
        <translation>无法创建文件夹 %1</translation>
    </message>
    <message>
        <source>Unable to create the mesh file %1</source>
        <translation>无法创建网格文件 %1</translation>
    </message>
    <message>
        <source>Unable to write the mesh file %1: %2</source>
        <translation>无法写入网格文件 %1：%2</translation>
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
        <source>Searching DICOM files...</source>
        <translation>正在搜索 DICOM 文件...</translation>
    </message>
    <message>
        <source>Error: invalid thread parameters</source>
        <translation>错误：线程参数无效</translation>
    </message>
    <message>
        <source>Error: unable load and sort series</source>
        <translation>错误：无法加载并排序序列</translation>
    </message>
    <message>
        <source>stopped by user</source>
        <translation>已被用户停止</translation>
    </message>
    <message>
        <source>Error: unable create volume</source>
        <translation>错误：无法创建体数据</translation>
    </message>
    <message>
        <source>Error: not enough slices</source>
        <translation>错误：切片数量不足</translation>
    </message>
    <message>
        <source>Error: out of memory</source>
        <translation>错误：内存不足</translation>
    </message>
    <message>
        <source>Error: invalid slice #%1: %2</source>
        <translation>错误：第 %1 张切片无效：%2</translation>
    </message>
    <message>
        <source>Error: unable to add slice to volume</source>
        <translation>错误：无法将切片加入体数据</translation>
    </message>
    <message>
        <source>different pixel format</source>
        <translation>像素格式不同</translation>
    </message>
    <message>
        <source>no slice data</source>
        <translation>没有切片数据</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1：%2</translation>
    </message>
    <message>
        <source>Cutting result:</source>
        <translation>切割结果：</translation>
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
        <source>Cutting by scalpel caused error. Problem model: '%1'.</source>
        <translation>手术刀切割出错。问题模型：'%1'。</translation>
    </message>
    <message>
        <source> (%1)</source>
        <translation> (%1)</translation>
    </message>
    <message>
        <source>%1: %2% (%3 ml)</source>
        <translation>%1：%2%（%3 毫升）</translation>
    </message>
</context>
<context>
    <name>ClippingBoxTool</name>
    <message>
        <source>Reset clipping box</source>
        <translation>重置裁剪框</translation>
    </message>
    <message>
        <source>Fit to model</source>
        <translation>适应模型</translation>
    </message>
</context>
<context>
    <name>DicomInfoTemplate</name>
    <message>
        <source>Modality</source>
        <translation>检查类型</translation>
    </message>
    <message>
        <source>Patient ID</source>
        <translation>患者编号</translation>
    </message>
    <message>
        <source>Patient name</source>
        <translation>患者姓名</translation>
    </message>
    <message>
        <source>Patient birth date</source>
        <translation>患者出生日期</translation>
    </message>
    <message>
        <source>Institution name</source>
        <translation>机构名称</translation>
    </message>
    <message>
        <source>Series date</source>
        <translation>序列日期</translation>
    </message>
    <message>
        <source>Study date</source>
        <translation>检查日期</translation>
    </message>
    <message>
        <source>Series time</source>
        <translation>序列时间</translation>
    </message>
    <message>
        <source>Study description</source>
        <translation>检查描述</translation>
    </message>
    <message>
        <source>Series description</source>
        <translation>序列描述</translation>
    </message>
    <message>
        <source>W/L: %1 / %2</source>
        <translation>窗宽/窗位: %1 / %2</translation>
    </message>
</context>
<context>
    <name>DicomUtils</name>
    <message>
        <source>The DICOM file "%1" cannot be read: %2</source>
        <translation>无法读取 DICOM 文件“%1”：%2</translation>
    </message>
    <message>
        <source>the fragments of the frame cannot be told apart</source>
        <translation>无法区分该帧的各个片段</translation>
    </message>
    <message>
        <source>the RLE frame is shorter than its segment header</source>
        <translation>RLE 帧短于其段头</translation>
    </message>
    <message>
        <source>the RLE frame holds %1 segments where its pixels need %2</source>
        <translation>RLE 帧含 %1 个段，而其像素需要 %2 个</translation>
    </message>
    <message>
        <source>the RLE segment offsets do not fit the frame</source>
        <translation>RLE 段偏移与帧不符</translation>
    </message>
    <message>
        <source>the JPEG stream holds a TEM marker (FF01) where the decoder looks for its frame header</source>
        <translation>JPEG 数据流在解码器查找帧头的位置含有 TEM 标记 (FF01)</translation>
    </message>
    <message>
        <source>the JPEG frame header (%1 x %2, %3 components of %4 bits) does not fit the image (%5 x %6, %7 samples of %8 bits allocated)</source>
        <translation>JPEG 帧头（%1 x %2，%3 个 %4 位分量）与图像（%5 x %6，%7 个样本，分配 %8 位）不符</translation>
    </message>
    <message>
        <source>the frame size cannot be told: %1</source>
        <translation>无法确定帧大小：%1</translation>
    </message>
    <message>
        <source>the decoder would deliver %1 bytes for a frame of %2</source>
        <translation>解码器将为 %2 字节的帧输出 %1 字节</translation>
    </message>
    <message>
        <source>the decoder reports: %1</source>
        <translation>解码器报告：%1</translation>
    </message>
    <message>
        <source>YBR_FULL_422 pixel data needs an even number of columns</source>
        <translation>YBR_FULL_422 像素数据需要偶数列</translation>
    </message>
    <message>
        <source>the pixel data holds %1 bytes, fewer than its frames need</source>
        <translation>像素数据只有 %1 字节，少于各帧所需</translation>
    </message>
    <message>
        <source>the pixel data cannot be read: %1</source>
        <translation>无法读取像素数据：%1</translation>
    </message>
    <message>
        <source>no cache entry or data set to decode into</source>
        <translation>没有可供解码的缓存条目或数据集</translation>
    </message>
    <message>
        <source>the image has no valid size</source>
        <translation>图像尺寸无效</translation>
    </message>
    <message>
        <source>the file holds no pixel data</source>
        <translation>文件不含像素数据</translation>
    </message>
    <message>
        <source>frame %1 is beyond the %2 frames of the image</source>
        <translation>第 %1 帧超出图像的 %2 帧</translation>
    </message>
    <message>
        <source>pixels of %1 samples with %2 bits allocated are not supported</source>
        <translation>不支持 %1 个样本、分配 %2 位的像素</translation>
    </message>
    <message>
        <source>a frame of %1 bytes is larger than the viewer decodes</source>
        <translation>%1 字节的帧超出本程序可解码的大小</translation>
    </message>
    <message>
        <source>the cache has no room for a frame of %1 bytes</source>
        <translation>缓存没有空间容纳 %1 字节的帧</translation>
    </message>
    <message>
        <source>the transfer syntax is not one the viewer decodes</source>
        <translation>本程序无法解码该传输语法</translation>
    </message>
    <message>
        <source>the frame could not be resampled to square pixels</source>
        <translation>无法将该帧重采样为正方形像素</translation>
    </message>
    <message>
        <source>Frame %1 of the DICOM file "%2" cannot be decoded: %3.</source>
        <translation>无法解码 DICOM 文件“%2”的第 %1 帧：%3。</translation>
    </message>
    <message>
        <source>its image information is not loaded</source>
        <translation>其图像信息尚未加载</translation>
    </message>
    <message>
        <source>the file has no meta header</source>
        <translation>文件没有元信息头</translation>
    </message>
    <message>
        <source>There is no frame cache.</source>
        <translation>没有帧缓存。</translation>
    </message>
    <message>
        <source>the cache refused its entry</source>
        <translation>缓存拒绝了该条目</translation>
    </message>
    <message>
        <source>the file cannot be read</source>
        <translation>无法读取该文件</translation>
    </message>
    <message>
        <source>The DICOM file "%1" holds no usable image information.</source>
        <translation>DICOM 文件“%1”不含可用的图像信息。</translation>
    </message>
    <message>
        <source>Coping files...</source>
        <translation>正在复制文件...</translation>
    </message>
    <message>
        <source>Invalid series instance UID: %1</source>
        <translation>无效的序列实例 UID：%1</translation>
    </message>
    <message>
        <source>Failed to create storage folder: </source>
        <translation>无法创建存储文件夹：</translation>
    </message>
    <message>
        <source>Invalid SOP instance UID: %1</source>
        <translation>无效的 SOP 实例 UID：%1</translation>
    </message>
    <message>
        <source>Failed to copy file: 
</source>
        <translation>无法复制文件：
</translation>
    </message>
    <message>
        <source>
into </source>
        <translation>
到 </translation>
    </message>
    <message>
        <source>Failed to open device for writing</source>
        <translation>无法打开设备进行写入</translation>
    </message>
    <message>
        <source>The DICOM index could not be written: %1</source>
        <translation>无法写入 DICOM 索引：%1</translation>
    </message>
    <message>
        <source>The DICOM index cannot be written: the file is not open for writing.</source>
        <translation>无法写入 DICOM 索引：文件未以写入方式打开。</translation>
    </message>
    <message>
        <source>The DICOM index cannot be written: there are no studies.</source>
        <translation>无法写入 DICOM 索引：没有检查。</translation>
    </message>
    <message>
        <source>The DICOM index cannot be written: "%1" lies outside "%2".</source>
        <translation>无法写入 DICOM 索引：“%1”位于“%2”之外。</translation>
    </message>
    <message>
        <source>The DICOM index cannot be written: %1</source>
        <translation>无法写入 DICOM 索引：%1</translation>
    </message>
    <message>
        <source>The DICOM index cannot be read: %1 (line %2).</source>
        <translation>无法读取 DICOM 索引：%1（第 %2 行）。</translation>
    </message>
    <message>
        <source>The DICOM index names a file outside its folder: "%1".</source>
        <translation>DICOM 索引指向其文件夹之外的文件：“%1”。</translation>
    </message>
</context>
<context>
    <name>ImageDicomInfoTemplate</name>
    <message>
        <source>Pixel spacing</source>
        <translation>像素间距</translation>
    </message>
    <message>
        <source>Image No.: %1</source>
        <translation>图像号: %1</translation>
    </message>
    <message>
        <source>Image No.: %1/%2</source>
        <translation>图像号: %1/%2</translation>
    </message>
    <message>
        <source>Image size: %1x%2</source>
        <translation>图像尺寸: %1x%2</translation>
    </message>
    <message>
        <source>FOV: %1x%2 mm</source>
        <translation>视野: %1x%2 mm</translation>
    </message>
</context>
<context>
    <name>MPRNavigationPanel</name>
    <message>
        <source>Axial plane</source>
        <translation>轴状面</translation>
    </message>
    <message>
        <source>Coronal plane</source>
        <translation>冠状面</translation>
    </message>
    <message>
        <source>Sagittal plane</source>
        <translation>矢状面</translation>
    </message>
</context>
<context>
    <name>MPRRenderView</name>
    <message>
        <source>Thickness: %1 mm</source>
        <translation>层厚: %1 mm</translation>
    </message>
</context>
<context>
    <name>MRImageDicomInfoTemplate</name>
    <message>
        <source>TE: %1   TR: %2</source>
        <translation>TE: %1   TR: %2</translation>
    </message>
</context>
<context>
    <name>PackedBlockAllocator</name>
    <message>
        <source>The file is damaged: %1.</source>
        <translation>文件已损坏：%1。</translation>
    </message>
    <message>
        <source>Seeking in the file failed: %1</source>
        <translation>文件定位失败：%1</translation>
    </message>
    <message>
        <source>a block reference (%1) lies outside the data area</source>
        <translation>块引用 (%1) 位于数据区之外</translation>
    </message>
    <message>
        <source>the block header at %1 cannot be read</source>
        <translation>无法读取位于 %1 的块头</translation>
    </message>
    <message>
        <source>the block at %1 has an impossible size (%2 bytes)</source>
        <translation>位于 %1 的块大小不合理（%2 字节）</translation>
    </message>
    <message>
        <source>Writing the file failed: %1</source>
        <translation>写入文件失败：%1</translation>
    </message>
    <message>
        <source>it ends before its data area (%1 bytes)</source>
        <translation>文件在其数据区之前结束（%1 字节）</translation>
    </message>
    <message>
        <source>Reading the file failed: %1</source>
        <translation>读取文件失败：%1</translation>
    </message>
    <message>
        <source>the data area has an impossible end (%1)</source>
        <translation>数据区的结尾不合理 (%1)</translation>
    </message>
    <message>
        <source>the data area claims %1 bytes but the file holds only %2</source>
        <translation>数据区声明 %1 字节，但文件只有 %2 字节</translation>
    </message>
    <message>
        <source>the head of the free list (%1) lies outside the data area</source>
        <translation>空闲链表头 (%1) 位于数据区之外</translation>
    </message>
    <message>
        <source>A block of %1 bytes cannot be allocated.</source>
        <translation>无法分配 %1 字节的块。</translation>
    </message>
    <message>
        <source>the block chain starting at %1 loops back on itself</source>
        <translation>从 %1 开始的块链形成了循环</translation>
    </message>
    <message>
        <source>The position %1 lies outside the entry.</source>
        <translation>位置 %1 位于条目之外。</translation>
    </message>
    <message>
        <source>The position %1 lies beyond the data of the entry.</source>
        <translation>位置 %1 超出条目的数据。</translation>
    </message>
    <message>
        <source>a write reached past the block at %1</source>
        <translation>写入越过了位于 %1 的块</translation>
    </message>
    <message>
        <source>a read reached past the block at %1</source>
        <translation>读取越过了位于 %1 的块</translation>
    </message>
    <message>
        <source>The data ends before the bytes asked for.</source>
        <translation>数据在所需字节之前结束。</translation>
    </message>
    <message>
        <source>The file could not be written to disk: %1</source>
        <translation>无法将文件写入磁盘：%1</translation>
    </message>
    <message>
        <source>Shortening the file failed: %1</source>
        <translation>截短文件失败：%1</translation>
    </message>
</context>
<context>
    <name>PackedFile</name>
    <message>
        <source>The entry does not belong to an open container.</source>
        <translation>该条目不属于已打开的容器。</translation>
    </message>
    <message>
        <source>The entry holds no data.</source>
        <translation>该条目不含数据。</translation>
    </message>
    <message>
        <source>The entry cannot be opened in this mode.</source>
        <translation>无法以此模式打开该条目。</translation>
    </message>
    <message>
        <source>The position %1 lies outside the entry.</source>
        <translation>位置 %1 位于条目之外。</translation>
    </message>
    <message>
        <source>Writing the entry failed.</source>
        <translation>写入条目失败。</translation>
    </message>
</context>
<context>
    <name>PackedFileSystem</name>
    <message>
        <source>a name has an odd length of %1 bytes</source>
        <translation>某个名称的长度为奇数 %1 字节</translation>
    </message>
    <message>
        <source>a name of %1 bytes runs past the end of the index</source>
        <translation>一个 %1 字节的名称超出了索引的结尾</translation>
    </message>
    <message>
        <source>a table claims %1 %2 but the index has only %3 bytes left</source>
        <translation>某个表声明有 %1 个%2，但索引只剩 %3 字节</translation>
    </message>
    <message>
        <source>the directory index ends too early</source>
        <translation>目录索引过早结束</translation>
    </message>
    <message>
        <source>folders are nested more than %1 deep</source>
        <translation>文件夹嵌套超过 %1 层</translation>
    </message>
    <message>
        <source>folders</source>
        <translation>文件夹</translation>
    </message>
    <message>
        <source>the name “%1” appears twice in one folder</source>
        <translation>名称“%1”在同一文件夹中出现了两次</translation>
    </message>
    <message>
        <source>files</source>
        <translation>文件</translation>
    </message>
    <message>
        <source>“%1” and “%2” refer to the same entry</source>
        <translation>“%1”和“%2”指向同一个条目</translation>
    </message>
    <message>
        <source>the blocks of %1 loop back on themselves</source>
        <translation>%1 的块形成了循环</translation>
    </message>
    <message>
        <source>%1 and %2 share the block at %3</source>
        <translation>%1 与 %2 共用位于 %3 的块</translation>
    </message>
    <message>
        <source>The file cannot be read: %1</source>
        <translation>无法读取文件：%1</translation>
    </message>
    <message>
        <source>The file is not a project container.</source>
        <translation>该文件不是项目容器。</translation>
    </message>
    <message>
        <source>it ends inside its header (%1 bytes)</source>
        <translation>文件在其文件头内结束（%1 字节）</translation>
    </message>
    <message>
        <source>Writing the file failed: %1</source>
        <translation>写入文件失败：%1</translation>
    </message>
    <message>
        <source>The file could not be written to disk: %1</source>
        <translation>无法将文件写入磁盘：%1</translation>
    </message>
    <message>
        <source>it holds no directory index</source>
        <translation>文件不含目录索引</translation>
    </message>
    <message>
        <source>the directory index holds no data</source>
        <translation>目录索引不含数据</translation>
    </message>
    <message>
        <source>the directory index has an impossible size (%1 bytes)</source>
        <translation>目录索引的大小不合理（%1 字节）</translation>
    </message>
    <message>
        <source>%1 has a negative size</source>
        <translation>%1 的大小为负</translation>
    </message>
    <message>
        <source>%1 claims %2 bytes but holds no data</source>
        <translation>%1 声明 %2 字节，但不含数据</translation>
    </message>
    <message>
        <source>%1 claims %2 bytes but its blocks hold only %3</source>
        <translation>%1 声明 %2 字节，但其块只有 %3 字节</translation>
    </message>
    <message>
        <source>the directory index</source>
        <translation>目录索引</translation>
    </message>
    <message>
        <source>the directory index cannot be opened: %1</source>
        <translation>无法打开目录索引：%1</translation>
    </message>
    <message>
        <source>The directory index cannot be read: %1</source>
        <translation>无法读取目录索引：%1</translation>
    </message>
    <message>
        <source>“%1” uses entry id %2, above the last id given out (%3)</source>
        <translation>“%1”使用的条目编号 %2 大于最后分配的编号 (%3)</translation>
    </message>
    <message>
        <source>the file “%1”</source>
        <translation>文件“%1”</translation>
    </message>
    <message>
        <source>entry %1</source>
        <translation>条目 %1</translation>
    </message>
    <message>
        <source>the free list</source>
        <translation>空闲链表</translation>
    </message>
    <message>
        <source>entries</source>
        <translation>条目</translation>
    </message>
    <message>
        <source>entry id %1 appears twice</source>
        <translation>条目编号 %1 出现了两次</translation>
    </message>
    <message>
        <source>the last id given out (%1) is below an id in use (%2)</source>
        <translation>最后分配的编号 (%1) 小于正在使用的编号 (%2)</translation>
    </message>
    <message>
        <source>“%1” was not written completely; the container was not saved.</source>
        <translation>“%1”未完整写入；容器未保存。</translation>
    </message>
    <message>
        <source>Writing the directory index failed: %1</source>
        <translation>写入目录索引失败：%1</translation>
    </message>
    <message>
        <source>The container has not been formatted or loaded.</source>
        <translation>容器尚未格式化或加载。</translation>
    </message>
    <message>
        <source>“%1” already exists in the container.</source>
        <translation>容器中已存在“%1”。</translation>
    </message>
    <message>
        <source>“%1” cannot be read: %2</source>
        <translation>无法读取“%1”：%2</translation>
    </message>
    <message>
        <source>“%1” cannot be created in the container.</source>
        <translation>无法在容器中创建“%1”。</translation>
    </message>
    <message>
        <source>Writing “%1” into the container failed: %2</source>
        <translation>将“%1”写入容器失败：%2</translation>
    </message>
</context>
<context>
    <name>PackedSaveFile</name>
    <message>
        <source>The file is already in use.</source>
        <translation>该文件正在使用中。</translation>
    </message>
    <message>
        <source>A file to save into must be opened for writing.</source>
        <translation>要保存的文件必须以写入方式打开。</translation>
    </message>
    <message>
        <source>“%1” cannot be created: %2</source>
        <translation>无法创建“%1”：%2</translation>
    </message>
    <message>
        <source>There is nothing to save.</source>
        <translation>没有可保存的内容。</translation>
    </message>
    <message>
        <source>“%1” could not be written: %2</source>
        <translation>无法写入“%1”：%2</translation>
    </message>
    <message>
        <source>“%1” could not be replaced: %2</source>
        <translation>无法替换“%1”：%2</translation>
    </message>
</context>
<context>
    <name>ProjectSavingDialog</name>
    <message>
        <source>Save segmentation project</source>
        <translation>保存分割项目</translation>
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
        <source>Project path</source>
        <translation>项目路径</translation>
    </message>
    <message>
        <source>Project name</source>
        <translation>项目名称</translation>
    </message>
    <message>
        <source>Directory to save project</source>
        <translation>保存项目的目录</translation>
    </message>
</context>
<context>
    <name>QuickSeriesListWidget</name>
    <message>
        <source>choose series</source>
        <translation>选择序列</translation>
    </message>
</context>
<context>
    <name>RenderConfigGroup</name>
    <message>
        <source>WL</source>
        <translation>窗宽窗位</translation>
    </message>
</context>
<context>
    <name>RenderConfigStore</name>
    <message>
        <source>The preset file "%1" could not be read: %2. Only the built-in presets are available.</source>
        <translation>无法读取预设文件“%1”：%2。只能使用内置预设。</translation>
    </message>
    <message>
        <source>the file is larger than %1 MiB</source>
        <translation>文件大于 %1 MiB</translation>
    </message>
    <message>
        <source>elements are nested deeper than %1 levels (line %2)</source>
        <translation>元素嵌套超过 %1 层（第 %2 行）</translation>
    </message>
    <message>
        <source>the file holds more than %1 elements</source>
        <translation>文件含有超过 %1 个元素</translation>
    </message>
    <message>
        <source>line %1, column %2: %3</source>
        <translation>第 %1 行，第 %2 列：%3</translation>
    </message>
    <message>
        <source>Line %1: the %2 value "%3" of "%4" is not a number.</source>
        <translation>第 %1 行：“%4”的 %2 值“%3”不是数字。</translation>
    </message>
    <message>
        <source>Further values that are not numbers are not listed.</source>
        <translation>其余非数字的值不再列出。</translation>
    </message>
    <message>
        <source>The preset file "%1" is not overwritten, because it could not be read.</source>
        <translation>预设文件“%1”无法读取，因此未被覆盖。</translation>
    </message>
    <message>
        <source>The preset file "%1" could not be written: %2</source>
        <translation>无法写入预设文件“%1”：%2</translation>
    </message>
</context>
<context>
    <name>RenderDeviceManager</name>
    <message>
        <source>software</source>
        <translation>软件</translation>
    </message>
    <message>
        <source>unknown</source>
        <translation>未知</translation>
    </message>
</context>
<context>
    <name>RulerTool</name>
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
</context>
<context>
    <name>SampleProjectWriter</name>
    <message>
        <source>Cannot create the folder %1</source>
        <translation>无法创建文件夹 %1</translation>
    </message>
    <message>
        <source>Cannot write %1: %2</source>
        <translation>无法写入 %1：%2</translation>
    </message>
    <message>
        <source>Cannot read %1 back</source>
        <translation>无法读回 %1</translation>
    </message>
</context>
<context>
    <name>Series</name>
    <message>
        <source>No Data</source>
        <translation>无数据</translation>
    </message>
    <message>
        <source>The series holds no image "%1".</source>
        <translation>该序列不含图像“%1”。</translation>
    </message>
    <message>
        <source>The DICOM file "%1" cannot be read.</source>
        <translation>无法读取 DICOM 文件“%1”。</translation>
    </message>
    <message>
        <source>The DICOM file "%1" does not exist.</source>
        <translation>DICOM 文件“%1”不存在。</translation>
    </message>
    <message>
        <source>The pixel data of the DICOM file "%1" cannot be decoded.</source>
        <translation>无法解码 DICOM 文件“%1”的像素数据。</translation>
    </message>
</context>
<context>
    <name>SeriesListModel</name>
    <message>
        <source>Region: </source>
        <translation>部位: </translation>
    </message>
    <message>
        <source>Date: </source>
        <translation>日期: </translation>
    </message>
    <message>
        <source>Time: </source>
        <translation>时间: </translation>
    </message>
    <message>
        <source>Description: </source>
        <translation>描述: </translation>
    </message>
</context>
<context>
    <name>Sialog</name>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>StructureMeshWriter</name>
    <message>
        <source>The mesh file is not open for writing.</source>
        <translation>网格文件未以写入方式打开。</translation>
    </message>
    <message>
        <source>The mesh has %1 vertices but %2 colours.</source>
        <translation>网格有 %1 个顶点，但有 %2 个颜色。</translation>
    </message>
    <message>
        <source>The mesh has a triangle corner outside its %1 vertices.</source>
        <translation>网格有三角形顶点超出其 %1 个顶点的范围。</translation>
    </message>
    <message>
        <source>The mesh file could not be written: %1</source>
        <translation>无法写入网格文件：%1</translation>
    </message>
</context>
<context>
    <name>TomographyImageDicomInfoTemplate</name>
    <message>
        <source>Slice location</source>
        <translation>层面位置</translation>
    </message>
    <message>
        <source>Slice thickness</source>
        <translation>层厚</translation>
    </message>
    <message>
        <source>Location: %1 mm</source>
        <translation>位置: %1 mm</translation>
    </message>
    <message>
        <source>Thickness: %1</source>
        <translation>层厚: %1</translation>
    </message>
</context>
<context>
    <name>USImageDicomInfoTemplate</name>
    <message>
        <source>Study description</source>
        <translation>检查描述</translation>
    </message>
    <message>
        <source>Series description</source>
        <translation>序列描述</translation>
    </message>
    <message>
        <source>Image size: %1x%2</source>
        <translation>图像尺寸: %1x%2</translation>
    </message>
</context>
<context>
    <name>VideoEncoder</name>
    <message>
        <source>The video size or frame rate is not valid.</source>
        <translation>视频尺寸或帧率无效。</translation>
    </message>
    <message>
        <source>The file name "%1" names no known video format.</source>
        <translation>文件名“%1”不对应任何已知的视频格式。</translation>
    </message>
    <message>
        <source>The video file could not be set up.</source>
        <translation>无法设置视频文件。</translation>
    </message>
    <message>
        <source>No encoder is available for the video codec %1.</source>
        <translation>没有可用于视频编码 %1 的编码器。</translation>
    </message>
    <message>
        <source>The video encoder %1 refused the settings.</source>
        <translation>视频编码器 %1 拒绝了这些设置。</translation>
    </message>
    <message>
        <source>The video file "%1" could not be created.</source>
        <translation>无法创建视频文件“%1”。</translation>
    </message>
    <message>
        <source>The video file "%1" could not be written.</source>
        <translation>无法写入视频文件“%1”。</translation>
    </message>
    <message>
        <source>The video frame could not be prepared.</source>
        <translation>无法准备视频帧。</translation>
    </message>
    <message>
        <source>The video frame could not be converted.</source>
        <translation>无法转换视频帧。</translation>
    </message>
    <message>
        <source>No video file is open.</source>
        <translation>没有打开的视频文件。</translation>
    </message>
    <message>
        <source>The video encoder failed.</source>
        <translation>视频编码器出错。</translation>
    </message>
    <message>
        <source>The video file could not be written.</source>
        <translation>无法写入视频文件。</translation>
    </message>
    <message>
        <source>The video file could not be finished.</source>
        <translation>无法完成视频文件。</translation>
    </message>
</context>
<context>
    <name>VolumeRenderView</name>
    <message>
        <source>undefined</source>
        <translation>未定义</translation>
    </message>
    <message>
        <source>Render device: %1</source>
        <translation>渲染设备: %1</translation>
    </message>
    <message>
        <source>Zoom: %1</source>
        <translation>缩放: %1</translation>
    </message>
    <message>
        <source>FPS: %1</source>
        <translation>帧率: %1</translation>
    </message>
    <message>
        <source>Surface internal volume: %1 cm%2</source>
        <translation>表面内部体积: %1 cm%2</translation>
    </message>
</context>
<context>
    <name>VoxelRenderPanel</name>
    <message>
        <source>Density gradient threshold: %1</source>
        <translation>密度梯度阈值: %1</translation>
    </message>
    <message>
        <source>3D view</source>
        <translation>三维视图</translation>
    </message>
    <message>
        <source>Axial plane</source>
        <translation>轴状面</translation>
    </message>
    <message>
        <source>Coronal plane</source>
        <translation>冠状面</translation>
    </message>
    <message>
        <source>Sagittal plane</source>
        <translation>矢状面</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>Unable to load DICOM data: %1</source>
        <translation>无法加载 DICOM 数据：%1</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Not enough memory to store undo data.</source>
        <translation>内存不足，无法保存撤销数据。</translation>
    </message>
</context>
<context>
    <name>VesselCutTool</name>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>Vessel cut operation failed.</source>
        <translation>血管切割操作失败。</translation>
    </message>
</context>
</TS>
